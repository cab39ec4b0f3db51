#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zz {

class TSession;

// The results list of the window "Информация о заезде" as texts: ten fixed
// columns ("Место" ... "Сумма кругов") and one "Круг n" per lap of the
// longest-driven participant, one row per participant in either order.
// The copy to the clipboard, "/temp.csv" and the .xlsx file are made from
// these same cells. Plain C++; UTF-8 texts.
class TSessionResults {
 public:
  static constexpr int kFixedColumns = 10;

  // Reads `session` (taking its lock). order 0 best-lap order ("Квалификация"),
  // 1 race order ("Гонка"); decimals 2 or 3; lapSumCount the N of "Сумма
  // кругов" (0: every lap).
  void fill(TSession& session, int32_t order, int32_t decimals, int32_t lapSumCount);
  void clear();

  const std::vector<std::string>& captions() const { return captions_; }
  const std::vector<std::vector<std::string>>& rows() const { return rows_; }
  int columnCount() const { return static_cast<int>(captions_.size()); }
  // Laps of the longest-driven participant.
  int32_t maxLaps() const { return maxLaps_; }

  // Every row, each cell followed by a TAB, each line by CR LF.
  std::string tabText() const;
  // "/temp.csv" in UTF-8 (the caller converts it to cp1251): the title line
  // "Заезд dd.mm.yyyy hh:nn  № n;", the captions, the rows, every cell
  // followed by ";", lines ended by LF; from the fourth column on every "."
  // becomes `decimalSeparator`.
  std::string csvText(int64_t startSeconds, int32_t dayNumber, char decimalSeparator) const;

  // The spreadsheet's name of a column, from 0: "A" ... "Z", "AA", "AB" ...
  static std::string columnLetters(int column);

 private:
  std::vector<std::string> captions_;
  std::vector<std::vector<std::string>> rows_;  // every row has captions_.size() cells
  int32_t maxLaps_ = 0;
};

}  // namespace zz
