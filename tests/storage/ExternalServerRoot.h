#pragma once

#include <string>

namespace zz::test {

// The throw-away external MariaDB the test script starts, reached as its
// root over the server's socket: for setting up what the program's own
// account may use.
class ExternalServerRoot {
 public:
  explicit ExternalServerRoot(std::string socket) : socket_(std::move(socket)) {}

  // Runs `sql` as root; a failure is a test failure.
  void sql(const std::string& statement) const;
  // A fresh cp1251 `database` (dropped first) and `user` with `password` on
  // 127.0.0.1 and localhost, allowed everything in it.
  void createDatabase(const std::string& database, const std::string& user, const std::string& password) const;

 private:
  std::string socket_;
};

}  // namespace zz::test
