/*
 * Runs setup statements as the root user of an external MariaDB server reached through its socket.
 * sql opens a fresh connection for each statement and closes it afterwards, reporting connection
 * or query errors as non-fatal gtest failures. createDatabase uses it to recreate a cp1251
 * database and an account that has full access to it.
 */
#include "ExternalServerRoot.h"

#include <gtest/gtest.h>
#include <mysql.h>

namespace zz::test {

void ExternalServerRoot::sql(const std::string& statement) const {
  MYSQL* root = mysql_init(nullptr);
  mysql_options(root, MYSQL_OPT_USE_REMOTE_CONNECTION, nullptr);
  if (!mysql_real_connect(root, "localhost", "root", nullptr, nullptr, 0, socket_.c_str(), 0)) {
    ADD_FAILURE() << "root: " << mysql_error(root);
  } else {
    EXPECT_EQ(0, mysql_query(root, statement.c_str())) << statement << ": " << mysql_error(root);
  }
  mysql_close(root);
}

void ExternalServerRoot::createDatabase(const std::string& database, const std::string& user,
                                        const std::string& password) const {
  sql("DROP DATABASE IF EXISTS " + database);
  sql("CREATE DATABASE " + database + " CHARACTER SET cp1251");
  for (const char* host : {"127.0.0.1", "localhost"}) {
    const std::string account = "'" + user + "'@'" + host + "'";
    sql("DROP USER IF EXISTS " + account);
    sql("CREATE USER " + account + " IDENTIFIED BY '" + password + "'");
    sql("GRANT ALL ON " + database + ".* TO " + account);
  }
}

}  // namespace zz::test
