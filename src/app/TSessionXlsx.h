#pragma once

#include <string>
#include <vector>

namespace zz {

// A session's results as an .xlsx workbook of one sheet (libxlsxwriter):
// row 1 the title, merged from column A to the last column and centred;
// row 2 the captions, centred from column B on; then one row per
// participant; thin borders on every cell from A1 to the last column of the
// last row; each column as wide as its longest text. Every cell is a text,
// as the results list shows it.
//
// The workbook is written under "<path>.part" and renamed when complete,
// so a failure never leaves a damaged file under the chosen name.
class TSessionXlsx {
 public:
  // sheetName: the start "dd.mm.yyyy hhnn" (a sheet name takes no ":").
  // Returns 0, or -1 with the reason (UTF-8) in `problem`.
  static int write(const std::string& path, const std::string& sheetName, const std::string& title,
                   const std::vector<std::string>& captions,
                   const std::vector<std::vector<std::string>>& rows, std::string* problem);
};

}  // namespace zz
