#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace zz {

class TParticipant;

// The ten cells of one row of the live standings, as the main window, the
// session window and the console replay show them.
class TStandingsRow {
 public:
  static constexpr int kColumnCount = 10;
  enum Column {
    kPlace, kNumber, kPilot, kLaps, kTime, kBestLap, kGap, kLastLap, kAverageLap, kLapSum
  };

  // Column titles; kLapSum takes `lapSumTitle` ("Сумма кругов" unless the
  // settings file names it otherwise).
  static std::array<std::string, kColumnCount> titles(
      const std::string& lapSumTitle = "Сумма кругов");

  // The cells of `participant` at `row` (0-based) of the standings.
  // resultsMode 0 "Квалификация" shows the gap to the best lap, 1 "Гонка"
  // the gap to the leader. lapSumCount: 0 sums every lap, N the N best.
  // The caller holds the session lock.
  static std::array<std::string, kColumnCount> cells(const TParticipant& participant, int row,
                                                     int resultsMode, int decimals,
                                                     int lapSumCount);
};

}  // namespace zz
