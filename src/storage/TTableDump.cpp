/*
 * Moves table rows between a database connection and a tab-separated dump file, in both
 * directions. formatLine escapes each value through appendEscaped and joins the values with TAB;
 * parseLine splits on TAB and undoes the escapes through unescape. write streams a query's rows
 * through formatLine into the file. load reads lines back through parseLine and groups them into
 * multi-row INSERT IGNORE statements inside one transaction. Splitting on TAB and LF is
 * unambiguous because escaping leaves no raw TAB or LF inside a value.
 */
#include "storage/TTableDump.h"

#include <cstdio>
#include <fstream>
#include <memory>

#include "common/DebugOutput.h"
#include "storage/SqlQuote.h"
#include "storage/TDbConnection.h"

namespace zz {
namespace {

constexpr std::string_view kNull = "\\N";

// Lets the unique_ptr in write() close the file on every early return.
struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};

// Works byte by byte, so multi-byte text passes through unchanged; only the five listed bytes grow
// to two characters, e.g. "a<TAB>b" becomes a, backslash, t, b.
void appendEscaped(std::string* out, std::string_view value) {
  for (const char c : value) {
    switch (c) {
      case '\\': *out += "\\\\"; break;
      case '\t': *out += "\\t"; break;
      case '\n': *out += "\\n"; break;
      case '\r': *out += "\\r"; break;
      case '\0': *out += "\\0"; break;
      default: *out += c; break;
    }
  }
}

// The whole field is compared with \N before any unescaping, so a stored text "\N" (written as
// "\\N") reads back as backslash then N, not as NULL.
std::optional<std::string> unescape(std::string_view field) {
  if (field == kNull) return std::nullopt;
  std::string value;
  value.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    const char c = field[i];
    // A lone backslash at the end of a field is kept as it is rather than read past the end.
    if (c != '\\' || i + 1 == field.size()) {
      value += c;
      continue;
    }
    const char code = field[++i];
    switch (code) {
      case 't': value += '\t'; break;
      case 'n': value += '\n'; break;
      case 'r': value += '\r'; break;
      case '0': value += '\0'; break;
      default: value += code; break;  // "\\" and anything else: the character itself
    }
  }
  return value;
}

}  // namespace

// A NULL becomes \N and a present empty value an empty field, so a row holding one empty value
// formats as an empty line.
std::string TTableDump::formatLine(const std::vector<std::optional<std::string>>& values) {
  std::string line;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) line += '\t';
    if (values[i]) {
      appendEscaped(&line, *values[i]);
    } else {
      line += kNull;
    }
  }
  return line;
}

// Always returns at least one value: a line with k tabs gives k+1 fields, e.g. "1<TAB>\N<TAB>"
// gives "1", null and "" (not null), and an empty line gives one empty value.
std::vector<std::optional<std::string>> TTableDump::parseLine(std::string_view line) {
  std::vector<std::optional<std::string>> values;
  size_t begin = 0;
  while (true) {
    const size_t tab = line.find('\t', begin);
    const std::string_view field =
        line.substr(begin, tab == std::string_view::npos ? std::string_view::npos : tab - begin);
    values.push_back(unescape(field));
    if (tab == std::string_view::npos) break;
    begin = tab + 1;
  }
  return values;
}

std::string TTableDump::tempFileName(std::string_view table) {
  static const char kHex[] = "0123456789abcdef";
  std::string name = "temp_";
  for (const char c : table) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                       (byte >= '0' && byte <= '9') || byte == '_';
    if (plain) {
      name += c;
    } else {
      name += '@';
      name += kHex[byte >> 4];
      name += kHex[byte & 0xF];
    }
  }
  return name + ".data";
}

int64_t TTableDump::write(TDbConnection& connection, std::string_view select,
                          const std::string& path) {
  // The old dump goes first, so after any failure below no earlier file with older rows is left
  // under this name.
  std::remove(path.c_str());
  std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
  if (!file) {
    debugOutput("dump: cannot create " + path);
    return -1;
  }
  std::unique_ptr<TDbResult> rows = connection.query(select);
  if (!rows) {
    debugOutput("dump: " + std::string(select) + " failed: " + connection.errorText());
    return -1;
  }
  const unsigned fields = rows->fieldCount();
  // Sized once to the field count and refilled for every row.
  std::vector<std::optional<std::string>> values(fields);
  int64_t written = 0;
  std::string line;
  while (rows->next()) {
    for (unsigned i = 0; i < fields; ++i) values[i] = rows->value(i);
    line = formatLine(values);
    line += '\n';
    // A short write ends the loop; ferror below then turns it into a failed dump, so a partly
    // written row is never counted.
    if (std::fwrite(line.data(), 1, line.size(), file.get()) != line.size()) break;
    ++written;
  }
  // A full disk shows at the write or at the close; either is a failed dump.
  const bool writeFailed = std::ferror(file.get()) != 0;
  // release() hands the file to fclose alone, so FileCloser does not close it a second time.
  if (std::fclose(file.release()) != 0 || writeFailed) {
    debugOutput("dump: cannot write " + path);
    return -1;
  }
  return written;
}

int64_t TTableDump::load(TDbConnection& connection, const std::string& table,
                         const std::vector<std::string>& columns, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    debugOutput("load: cannot read " + path);
    return -1;
  }
  const size_t columnCount = columns.size();
  std::string columnList;
  for (const std::string& column : columns) {
    if (!columnList.empty()) columnList += ',';
    columnList += sqlIdentifier(column);
  }
  const std::string head = "INSERT IGNORE INTO " + sqlIdentifier(table) + " (" + columnList + ") VALUES";
  std::string statement;
  size_t rowsInStatement = 0;
  int64_t rowsSent = 0;
  // Sends the pending statement if it holds any rows; rowsSent grows only after the server
  // accepted it.
  auto send = [&]() -> bool {
    if (rowsInStatement == 0) return true;
    if (connection.execute(statement) != 0) {
      debugOutput("load into " + table + " failed: " + connection.errorText());
      return false;
    }
    rowsSent += static_cast<int64_t>(rowsInStatement);
    rowsInStatement = 0;
    return true;
  };

  // One transaction: one flush to disk instead of one per statement, and on
  // a transactional table a failed load leaves no part of the file behind.
  if (connection.execute("START TRANSACTION") != 0) return -1;
  // Rolls back and returns -1; rows counted from statements already sent are dropped with the
  // transaction.
  auto abandon = [&connection]() -> int64_t {
    connection.execute("ROLLBACK");
    return -1;
  };
  std::string line;
  while (std::getline(in, line)) {
    const std::vector<std::optional<std::string>> values = parseLine(line);
    // An empty line gives one value, so it fails this check unless the table has one column.
    if (values.size() != columnCount) {
      debugOutput("load into " + table + ": a line of " + path + " holds " +
                  std::to_string(values.size()) + " values for " + std::to_string(columnCount) +
                  " columns");
      return abandon();
    }
    // The first row of a statement opens it with the INSERT head, later rows append ",(...)" to
    // the same statement.
    statement += rowsInStatement == 0 ? head + " (" : ",(";
    for (size_t i = 0; i < values.size(); ++i) {
      if (i > 0) statement += ',';
      statement += sqlValue(values[i]);
    }
    statement += ')';
    // Full statements go out at 100 rows, e.g. 250 lines send two statements here and the last 50
    // rows below.
    if (++rowsInStatement == kRowsPerStatement) {
      if (!send()) return abandon();
      statement.clear();
    }
  }
  // Reaching the end of the file only sets eof/fail; bad() singles out a real read error. The rows
  // still pending are sent before the commit.
  if (in.bad() || !send()) return abandon();
  if (connection.execute("COMMIT") != 0) return abandon();
  // Counts rows sent; INSERT IGNORE may skip some of them, so fewer rows may have been stored.
  return rowsSent;
}

}  // namespace zz
