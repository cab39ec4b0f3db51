#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "events/TSessionListItemCompetitor.h"

namespace zz {

// Run type codes of planned sessions.
inline constexpr int32_t kRunQualTime = 0;
inline constexpr int32_t kRunRaceLaps = 1;
inline constexpr int32_t kRunQualLaps = 2;
inline constexpr int32_t kRunRaceTime = 3;
inline constexpr int32_t kRunQualRerunTime = 4;
inline constexpr int32_t kRunQualRerunLaps = 5;
inline constexpr int32_t kRunRaceRerunLaps = 6;
inline constexpr int32_t kRunRaceRerunTime = 7;
inline constexpr int32_t kRunTrainingTime = 8;
inline constexpr int32_t kRunTrainingLaps = 9;

// 1, 3, 6, 7: scored with points.
bool isRaceKind(int32_t runType);
// 0 and 2.
bool isQualificationKind(int32_t runType);
// 4 and 5.
bool isQualificationRerun(int32_t runType);
// 1, 2, 5, 6, 9.
bool isLapLimited(int32_t runType);
// The sessions list's text of a type: "Квал.", "Гонка", "Квал.+", "Гонка+",
// "Трен."; "" for any other value.
std::string runTypeText(int32_t runType);

// One planned session of a race event, owned by the event.
class TSessionsListItem {
 public:
  int32_t sessionType = -1;   // run type code, -1 until set
  int32_t limit = 0;          // minutes or laps by type; 0 = not set
  int32_t key = 0;            // unique within the event; runs and laps refer to it
  int32_t dbSessionId = -1;   // stored session that ran it, -1 = not run
  int32_t number = 1;         // run number shown to the operator
  std::string name;           // optional, UTF-8
  double bonusK = 1.0;        // applied to the points of this session
  std::vector<TSessionListItemCompetitor> slots;  // one per kart of the event

  const std::string& pointsSchemeText() const { return pointsSchemeText_; }
  const std::vector<int32_t>& points() const { return points_; }
  // Sets the scheme text and parses it: comma-separated, an item that is
  // not an integer counts 0.
  void setPointsScheme(const std::string& text);
  // Points for place p (1-based): 0 when p < 1 or beyond the scheme.
  int32_t pointsForPlace(int32_t place) const;
  // Slot index that holds the competitor, -1 when none.
  int32_t slotOf(int32_t competitorId) const;

 private:
  std::string pointsSchemeText_;
  std::vector<int32_t> points_;
};

}  // namespace zz
