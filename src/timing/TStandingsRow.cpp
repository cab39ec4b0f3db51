#include "timing/TStandingsRow.h"

#include <limits>

#include "common/LapTimeFormat.h"
#include "timing/TParticipant.h"

namespace zz {

std::array<std::string, TStandingsRow::kColumnCount> TStandingsRow::titles(
    const std::string& lapSumTitle) {
  return {"Место",  "Номер",      "Пилот",          "Круги",        "Время",
          "Лучший круг", "Отставание", "Последний круг", "Средний круг", lapSumTitle};
}

std::array<std::string, TStandingsRow::kColumnCount> TStandingsRow::cells(
    const TParticipant& participant, int row, int resultsMode, int decimals, int lapSumCount) {
  const unsigned precision = static_cast<unsigned>(decimals);
  // A lap sum beyond the 32-bit range cannot be a real heat; show it as
  // the longest time the format can hold rather than a wrapped value.
  const int64_t lapSum = participant.lapSum(lapSumCount);
  const int32_t lapSumMs = lapSum > std::numeric_limits<int32_t>::max()
                               ? std::numeric_limits<int32_t>::max()
                               : static_cast<int32_t>(lapSum);
  return {std::to_string(row + 1),
          participant.displayName(),
          participant.pilotName(),
          std::to_string(participant.lapCount()),
          formatLapTime(participant.elapsedMs(), precision),
          formatLapTime(participant.bestLap(), precision),
          resultsMode == 1 ? participant.raceGapText() : participant.bestGapText(decimals),
          formatLapTime(participant.lastLap(), precision),
          formatLapTime(participant.averageLap(), precision),
          formatLapTime(lapSumMs, precision)};
}

}  // namespace zz
