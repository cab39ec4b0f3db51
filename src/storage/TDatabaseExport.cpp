/*
 * Writes each table of the connection's database to its own text file. The table list comes from
 * SHOW TABLES, each table's column names from DESCRIBE, and its rows from a full select, each row
 * written as one TAB-separated line. Every file is first written under a ".part" path and renamed
 * to its final name only after the flush and close succeed. A table whose columns or rows cannot
 * be read is counted as skipped and the export goes on. A file that cannot be opened, written,
 * closed or renamed stops the whole export, with the reason left in Result::problem.
 */
#include "storage/TDatabaseExport.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "common/Cp1251.h"
#include "storage/TDbConnection.h"
#include "storage/TDbResult.h"

namespace zz {
namespace {

// Deleter for the unique_ptr below: any early return closes the open file, and a null pointer is
// not closed.
struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Backquoted for a statement; a backquote inside is doubled.
std::string quotedName(const std::string& name) {
  // Example: the name a`b becomes `a``b`, so a backquote inside a table name cannot end the quoted
  // identifier early.
  std::string out = "`";
  for (const char c : name) {
    out += c;
    if (c == '`') out += '`';
  }
  return out + "`";
}

// A value as one field of a line: a TAB, CR or LF would split the line.
void appendField(std::string& line, const std::string& value) {
  // Each of these bytes becomes a blank rather than being dropped, so the value keeps its length
  // and every line keeps one TAB fewer than its column count.
  for (const char c : value) line += (c == '\t' || c == '\r' || c == '\n') ? ' ' : c;
}

// Why a file could not be written, in the operator's words.
std::string reasonText(int error) {
  // Common errno values get a short sentence the operator can act on; any other number falls back
  // to the C library's own text for it.
  if (error == ENOSPC || error == EDQUOT) return "на диске нет места";
  if (error == EACCES || error == EPERM || error == EROFS) return "нет прав на запись в папку";
  if (error == ENOENT || error == ENOTDIR) return "папка не найдена";
  return std::strerror(error);
}

}  // namespace

std::string TDatabaseExport::fileName(const std::string& table) {
  std::string name = "table_";
  for (const unsigned char c : table) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (plain) {
      name += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "@%02x", c);
      name += hex;
    }
  }
  return name + ".dat";
}

int TDatabaseExport::exportTables(TDbConnection& connection, const std::string& folder, Result& result) {
  // Reset first, so the counts and problem of an earlier call never carry over into this one.
  result = Result();
  std::unique_ptr<TDbResult> tables = connection.query("SHOW TABLES");
  if (!tables) {
    result.problem = "Не удалось получить список таблиц: " + fromCp1251(connection.errorText());
    return -1;
  }
  std::vector<std::string> names;
  while (tables->next()) names.push_back(tables->text(0));

  for (const std::string& table : names) {
    std::unique_ptr<TDbResult> columns = connection.query("DESCRIBE " + quotedName(table));
    if (!columns) {
      ++result.skipped;
      continue;
    }
    std::string header = table + "\n";
    for (bool first = true; columns->next(); first = false) {
      if (!first) header += '\t';
      appendField(header, columns->text(0));
    }
    header += '\n';

    const std::string finalPath = folder + "/" + fileName(table);
    const std::string partPath = finalPath + ".part";
    // Says what went wrong with the file and removes its partial copy.
    auto fileFailed = [&](int error) {
      std::error_code ignored;
      std::filesystem::remove(partPath, ignored);
      result.problem = "Не удалось записать файл " + finalPath + ": " + reasonText(error);
      return -1;
    };
    File file(std::fopen(partPath.c_str(), "wb"));
    if (!file) return fileFailed(errno);
    if (std::fwrite(header.data(), 1, header.size(), file.get()) != header.size()) return fileFailed(errno);

    // The header is already in the .part file; when the rows cannot be read, that file is closed
    // and removed and the table counts as skipped, not as a failed write.
    std::unique_ptr<TDbResult> rows = connection.query("select * from " + quotedName(table));
    if (!rows) {
      file.reset();
      std::error_code ignored;
      std::filesystem::remove(partPath, ignored);
      ++result.skipped;
      continue;
    }
    const unsigned fieldCount = rows->fieldCount();
    std::string line;
    while (rows->next()) {
      line.clear();
      for (unsigned i = 0; i < fieldCount; ++i) {
        if (i > 0) line += '\t';
        appendField(line, rows->text(i));
      }
      line += '\n';
      if (std::fwrite(line.data(), 1, line.size(), file.get()) != line.size()) return fileFailed(errno);
    }
    // A full disk may show only when the buffers are written out.
    if (std::fflush(file.get()) != 0) return fileFailed(errno);
    // release() hands the FILE to fclose, so the deleter does not close it a second time; a
    // failing close still reports its errno.
    if (std::fclose(file.release()) != 0) return fileFailed(errno);
    std::error_code renameError;
    // Only now does the complete file replace any older file of the final name.
    std::filesystem::rename(partPath, finalPath, renameError);
    if (renameError) return fileFailed(renameError.value());
    ++result.tables;
  }
  return 0;
}

}  // namespace zz
