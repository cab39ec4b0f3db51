#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "events/TRaceLapItem.h"
#include "events/TRaceRunItem.h"

namespace zz {

struct TTeam;

// One competitor of a race event, owned by the event. Weights are in tenths
// of a kilogram, times in ms.
class TEventCompetitor {
 public:
  int32_t id = 0;                 // unique within the event, from 1
  std::string name;               // UTF-8
  std::string number;             // start number as decimal text, "" = unset
  int32_t clientId = -1;          // client record, -1 = none
  int32_t competitorClass = -1;   // -1 = none
  int32_t isArrived = 0;          // 1 = present at the track
  int32_t groupNum = -1;          // 0-based group of the groups grid, -1 = none
  int32_t addWeight = 0;          // driver's weight, 0 = unknown
  int32_t normalWeight = 0;       // base weight of the last weight correction
  float corrCoeff = 0.f;          // seconds per kilogram, 0 = no correction
  int32_t qualResult = 0;         // 0 = none
  int32_t extraQualResult = 0;    // re-run or weight-corrected time, 0 = none
  int32_t qualPos = 0;            // frozen qualification place, 0 = none
  double qualPoints = 0;
  double extraPoints = 0;         // entered by hand
  double penalty = 0;             // penalties (negative) and bonuses (positive)
  int32_t slotCount = 0;          // seats over all planned sessions
  int32_t inRaceTable = 0;        // 1 while seated in a race-kind session
  TTeam* team = nullptr;          // not owned
  std::vector<TRaceRunItem> runs;
  std::vector<TRaceLapItem> laps; // by sessionKey, then lapTime ascending

  // The run for a session key, or null.
  TRaceRunItem* findRun(int32_t sessionKey);
  const TRaceRunItem* findRun(int32_t sessionKey) const;
  // Replaces the run of the same key, or appends.
  void putRun(const TRaceRunItem& run);
  // Replaces the lap of the same key and index, or inserts; keeps the order.
  void putLap(const TRaceLapItem& lap);
  // Removes the run and every lap of the key.
  void removeRun(int32_t sessionKey);

  // Σ points x bonusK of the race runs (types 1, 3), plus qualPoints.
  double totalPoints() const;
  // Σ points x bonusK of the race re-runs (types 6, 7), plus extraPoints.
  double extraTotal() const;
  // Runs of types 1, 3, 6, 7.
  int32_t scoredRuns() const;
  // The best of the qualification time, the extra time (only with a
  // qualification time) and every run's best lap; 0 = none.
  int32_t bestTime() const;
  // Added to every lap when lap sums are taken, ms.
  int32_t weightCorrection() const;
  // Sum of the n fastest laps of the run with that key, each plus the weight
  // correction; all laps when n is 0; 0 when the run has fewer than n laps.
  int32_t runLapSum(int32_t sessionKey, int32_t n) const;
  // The start number read as an integer; 0 when it is not one.
  int32_t numberValue() const;
};

}  // namespace zz
