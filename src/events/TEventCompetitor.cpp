#include "events/TEventCompetitor.h"

#include <algorithm>

#include "events/EventNumbers.h"
#include "events/TSessionsListItem.h"

namespace zz {

TRaceRunItem* TEventCompetitor::findRun(int32_t sessionKey) {
  for (TRaceRunItem& run : runs) {
    if (run.sessionKey == sessionKey) return &run;
  }
  return nullptr;
}

const TRaceRunItem* TEventCompetitor::findRun(int32_t sessionKey) const {
  for (const TRaceRunItem& run : runs) {
    if (run.sessionKey == sessionKey) return &run;
  }
  return nullptr;
}

void TEventCompetitor::putRun(const TRaceRunItem& run) {
  TRaceRunItem* existing = findRun(run.sessionKey);
  if (existing != nullptr) {
    *existing = run;
  } else {
    runs.push_back(run);
  }
}

void TEventCompetitor::putLap(const TRaceLapItem& lap) {
  auto same = std::find_if(laps.begin(), laps.end(), [&](const TRaceLapItem& l) {
    return l.sessionKey == lap.sessionKey && l.lapIndex == lap.lapIndex;
  });
  if (same != laps.end()) laps.erase(same);
  // Kept sorted, so the new lap goes in at its place.
  auto at = std::upper_bound(laps.begin(), laps.end(), lap,
                             [](const TRaceLapItem& a, const TRaceLapItem& b) {
                               if (a.sessionKey != b.sessionKey) return a.sessionKey < b.sessionKey;
                               return a.lapTime < b.lapTime;
                             });
  laps.insert(at, lap);
}

void TEventCompetitor::removeRun(int32_t sessionKey) {
  runs.erase(std::remove_if(runs.begin(), runs.end(),
                            [&](const TRaceRunItem& r) { return r.sessionKey == sessionKey; }),
             runs.end());
  laps.erase(std::remove_if(laps.begin(), laps.end(),
                            [&](const TRaceLapItem& l) { return l.sessionKey == sessionKey; }),
             laps.end());
}

double TEventCompetitor::totalPoints() const {
  double total = 0;
  for (const TRaceRunItem& run : runs) {
    if (run.sessionType == 1 || run.sessionType == 3) total += run.points * run.bonusK;
  }
  return total + qualPoints;
}

double TEventCompetitor::extraTotal() const {
  double total = 0;
  for (const TRaceRunItem& run : runs) {
    if (run.sessionType == 6 || run.sessionType == 7) total += run.points * run.bonusK;
  }
  return total + extraPoints;
}

int32_t TEventCompetitor::scoredRuns() const {
  return static_cast<int32_t>(
      std::count_if(runs.begin(), runs.end(), [](const TRaceRunItem& r) { return isRaceKind(r.sessionType); }));
}

int32_t TEventCompetitor::bestTime() const {
  int32_t best = qualResult;
  if (extraQualResult != 0 && extraQualResult < best) best = extraQualResult;
  for (const TRaceRunItem& run : runs) {
    if (best == 0) {
      best = run.bestLap;
    } else if (run.bestLap != 0 && run.bestLap < best) {
      best = run.bestLap;
    }
  }
  return best;
}

int32_t TEventCompetitor::weightCorrection() const {
  if (corrCoeff == 0.f && normalWeight == 0) return 0;
  return truncToInt(static_cast<double>(corrCoeff) * (normalWeight - addWeight) * 100.0);
}

int32_t TEventCompetitor::runLapSum(int32_t sessionKey, int32_t n) const {
  const int32_t correction = weightCorrection();
  int64_t sum = 0;
  int32_t taken = 0;
  // laps are fastest first within a key.
  for (const TRaceLapItem& lap : laps) {
    if (lap.sessionKey != sessionKey) continue;
    if (n > 0 && taken == n) break;
    sum += static_cast<int64_t>(lap.lapTime) + correction;
    ++taken;
  }
  if (n > 0 && taken < n) return 0;
  return truncToInt(static_cast<double>(sum));
}

int32_t TEventCompetitor::numberValue() const {
  int32_t value = 0;
  return parseWholeInt(number, value) ? value : 0;
}

}  // namespace zz
