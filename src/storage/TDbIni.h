#pragma once

#include <string>

namespace zz {

// Where the database lives: the embedded server (empty host) or an external
// MariaDB/MySQL server. Texts are passed to the server byte for byte.
struct TDbSettings {
  std::string host;                       // empty: the embedded server
  std::string user;
  std::string password;
  std::string database = "Veduzod_InnoDB";

  bool external() const { return !host.empty(); }
};

// Reader of "<home>/db.ini", the optional file that names an external
// server. A line that starts with "HOST:", "USER:", "PASSWORD:" or
// "DATABASE:" sets that value to the first whitespace-free token after the
// prefix (leading blanks skipped, at most kMaxValueLength characters, cut at
// a NUL); a prefix with no token after it, and every other line, is ignored.
// Later lines win.
class TDbIni {
 public:
  static constexpr size_t kMaxValueLength = 255;

  // The settings named by the file at `path`, on top of the defaults. A
  // missing or unreadable file gives the defaults (the embedded server).
  static TDbSettings read(const std::string& path);

  // The same for the file's text, for callers that have it already.
  static TDbSettings parse(const std::string& text);
};

}  // namespace zz
