#include "app/TSessionXlsx.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <filesystem>

namespace zz {
namespace {

// Characters of a UTF-8 text, for the column widths.
size_t characters(const std::string& text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(),
                                           [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

int TSessionXlsx::write(const std::string& path, const std::string& sheetName, const std::string& title,
                        const std::vector<std::string>& captions,
                        const std::vector<std::vector<std::string>>& rows, std::string* problem) {
  auto failed = [&](const std::string& why) {
    if (problem) *problem = why;
    return -1;
  };
  if (captions.empty()) return failed("нет столбцов");
  const std::string part = path + ".part";
  lxw_workbook* workbook = workbook_new(part.c_str());
  if (!workbook) return failed("не удалось создать книгу");
  lxw_worksheet* sheet = workbook_add_worksheet(workbook, sheetName.c_str());
  if (!sheet) sheet = workbook_add_worksheet(workbook, nullptr);

  lxw_format* centred = workbook_add_format(workbook);
  format_set_align(centred, LXW_ALIGN_CENTER);
  format_set_border(centred, LXW_BORDER_THIN);
  lxw_format* plain = workbook_add_format(workbook);
  format_set_border(plain, LXW_BORDER_THIN);

  const auto lastColumn = static_cast<lxw_col_t>(captions.size() - 1);
  std::vector<size_t> widths(captions.size(), 0);
  lxw_error error = worksheet_merge_range(sheet, 0, 0, 0, lastColumn, title.c_str(), centred);
  for (lxw_col_t c = 0; c <= lastColumn && error == LXW_NO_ERROR; ++c) {
    error = worksheet_write_string(sheet, 1, c, captions[c].c_str(), c == 0 ? plain : centred);
    widths[c] = characters(captions[c]);
  }
  for (size_t r = 0; r < rows.size() && error == LXW_NO_ERROR; ++r) {
    for (lxw_col_t c = 0; c <= lastColumn && error == LXW_NO_ERROR; ++c) {
      const std::string& cell = c < rows[r].size() ? rows[r][c] : std::string();
      error = worksheet_write_string(sheet, static_cast<lxw_row_t>(r + 2), c, cell.c_str(), plain);
      widths[c] = std::max(widths[c], characters(cell));
    }
  }
  for (lxw_col_t c = 0; c <= lastColumn && error == LXW_NO_ERROR; ++c) {
    error = worksheet_set_column(sheet, c, c, static_cast<double>(widths[c]) + 2, nullptr);
  }
  const lxw_error closed = workbook_close(workbook);  // frees the workbook whatever happened
  if (error == LXW_NO_ERROR) error = closed;
  std::error_code ignored;
  if (error != LXW_NO_ERROR) {
    std::filesystem::remove(part, ignored);
    return failed(lxw_strerror(error));
  }
  std::error_code renameError;
  std::filesystem::rename(part, path, renameError);
  if (renameError) {
    std::filesystem::remove(part, ignored);
    return failed(renameError.message());
  }
  return 0;
}

}  // namespace zz
