/*
 * Turns a session's participants into rows of text cells, and those cells into clipboard text, CSV
 * text and spreadsheet column names. fill first finds the largest lap count to size the per-lap
 * columns, then builds one row per participant in the requested order, both passes under the
 * session's lock. tabText and csvText only read captions_ and rows_.
 */
#include "app/TSessionResults.h"

#include <cstdio>
#include <ctime>

#include "common/LapTimeFormat.h"
#include "timing/TParticipant.h"
#include "timing/TSession.h"

namespace zz {
namespace {

// A lap-time cell: empty for 0.
std::string lapText(int64_t ms, int32_t decimals) {
  // Zero and negative times give an empty cell.
  if (ms <= 0) return std::string();
  // Times above INT32_MAX milliseconds are clamped so the cast to int32_t keeps them positive.
  const int64_t held = ms > INT32_MAX ? INT32_MAX : ms;
  return formatLapTime(static_cast<int32_t>(held), static_cast<unsigned>(decimals));
}

}  // namespace

void TSessionResults::clear() {
  captions_.clear();
  rows_.clear();
  maxLaps_ = 0;
}

void TSessionResults::fill(TSession& session, int32_t order, int32_t decimals, int32_t lapSumCount) {
  clear();
  captions_ = {"Место",       "Карт",           "Пилот",        "Круги",        "Время",
               "Отставание",  "Лучший круг",    "Последний круг", "Средний круг", "Сумма кругов"};
  // Both passes run under one lock, so the lap columns sized in the first pass are the ones the
  // second fills.
  session.lock();
  const int32_t count = session.participantCount();
  for (int32_t i = 0; i < count; ++i) {
    // A null participant is skipped here and below, which leaves fewer rows than participantCount.
    if (const TParticipant* p = session.participantAt(i, order)) maxLaps_ = std::max(maxLaps_, p->lapCount());
  }
  for (int32_t lap = 1; lap <= maxLaps_; ++lap) captions_.push_back("Круг " + std::to_string(lap));
  for (int32_t i = 0; i < count; ++i) {
    const TParticipant* p = session.participantAt(i, order);
    if (!p) continue;
    std::vector<std::string> row;
    row.reserve(captions_.size());
    // The place is i + 1, so a skipped participant leaves a gap in the places.
    row.push_back(std::to_string(i + 1));
    row.push_back(p->displayName());
    row.push_back(p->pilotName());
    row.push_back(std::to_string(p->lapCount()));
    row.push_back(lapText(p->elapsedMs(), decimals));
    // The gap column uses raceGapText in race order and bestGapText with the decimals otherwise.
    row.push_back(order == 1 ? p->raceGapText() : p->bestGapText(decimals));
    row.push_back(lapText(p->bestLap(), decimals));
    row.push_back(lapText(p->lastLap(), decimals));
    row.push_back(lapText(p->averageLap(), decimals));
    row.push_back(lapText(p->lapSum(lapSumCount), decimals));
    // Every row gets maxLaps_ lap cells, empty after its own laps, so each row has
    // captions_.size() cells.
    for (int32_t lap = 0; lap < maxLaps_; ++lap) row.push_back(lapText(p->lapTime(lap), decimals));
    rows_.push_back(std::move(row));
  }
  session.unlock();
}

std::string TSessionResults::tabText() const {
  std::string text;
  for (const auto& row : rows_) {
    for (const std::string& cell : row) text += cell + "\t";
    text += "\r\n";
  }
  return text;
}

std::string TSessionResults::csvText(int64_t startSeconds, int32_t dayNumber, char decimalSeparator) const {
  char start[32] = "";
  const std::time_t t = static_cast<std::time_t>(startSeconds);
  std::tm local{};
  if (localtime_r(&t, &local)) std::strftime(start, sizeof start, "%d.%m.%Y %H:%M", &local);
  std::string text = "Заезд " + std::string(start) + "  № " + std::to_string(dayNumber) + ";\n";
  for (const std::string& caption : captions_) text += caption + ";";
  text += "\n";
  for (const auto& row : rows_) {
    for (size_t column = 0; column < row.size(); ++column) {
      std::string cell = row[column];
      // From index 3, "Круги", on, '.' becomes the separator; "Место", "Карт" and "Пилот" keep
      // theirs.
      if (column >= 3) {
        for (char& c : cell) {
          if (c == '.') c = decimalSeparator;
        }
      }
      text += cell + ";";
    }
    text += "\n";
  }
  return text;
}

std::string TSessionResults::columnLetters(int column) {
  std::string letters;
  // Bijective base 26: column 0 gives n 1, "A"; column 26 gives n 27, (27 - 1) % 26 = 0, "A", then
  // n = 26 / 26 = 1, another "A", so "AA"; column 701 gives "ZZ".
  for (int n = column + 1; n > 0; n = (n - 1) / 26) {
    letters.insert(letters.begin(), static_cast<char>('A' + (n - 1) % 26));
  }
  return letters;
}

}  // namespace zz
