#include "events/EventTexts.h"

#include <cmath>
#include <cstdio>

#include "events/EventNumbers.h"
#include "events/TZentorEvent.h"

namespace zz {

namespace {

// Decimals a points value needs: 0, 1 or 2.
int pointsDecimals(double value) {
  if (value == std::trunc(value)) return 0;
  const double tenfold = value * 10.0;
  if (tenfold == std::trunc(tenfold)) return 1;
  return 2;
}

const TEventCompetitor* at(const TZentorEvent& e, int32_t index) { return e.competitorAt(index); }

bool inList(const std::vector<TEventCompetitor*>& list, const TEventCompetitor* c) {
  for (const TEventCompetitor* x : list) {
    if (x == c) return true;
  }
  return false;
}

}  // namespace

std::string eventTimeText(int32_t ms) {
  if (ms <= 0) return std::string();
  const uint32_t t = static_cast<uint32_t>(ms) + 5;
  char buffer[32];
  if (ms >= 59995) {
    std::snprintf(buffer, sizeof buffer, "%u:%02u.%02u", t / 60000, (t / 1000) % 60, (t % 1000) / 10);
  } else {
    std::snprintf(buffer, sizeof buffer, "%02u.%02u", t / 1000, (t % 1000) / 10);
  }
  return buffer;
}

std::string pointsText(double value) { return formatFixed(value, pointsDecimals(value)); }

std::string penaltyText(double value) {
  if (value == 0) return std::string();
  const std::string digits = formatFixed(value, pointsDecimals(value));
  return "(" + (value > 0 ? "+" + digits : digits) + ")";
}

std::string extraPointsText(double value) {
  if (value == 0) return std::string();
  return "(" + formatFixed(value, pointsDecimals(value)) + "*)";
}

std::string qualificationTimeText(const TZentorEvent& e, int32_t index) {
  const TEventCompetitor* c = at(e, index);
  return c != nullptr ? eventTimeText(c->qualResult) : std::string();
}

std::string bestTimeText(const TZentorEvent& e, int32_t index) {
  const TEventCompetitor* c = at(e, index);
  return c != nullptr ? eventTimeText(c->bestTime()) : std::string();
}

std::string competitorPointsText(const TZentorEvent& e, int32_t index) {
  const TEventCompetitor* c = at(e, index);
  return c != nullptr ? pointsText(c->totalPoints()) : std::string();
}

std::string competitorPenaltyText(const TZentorEvent& e, int32_t index) {
  const TEventCompetitor* c = at(e, index);
  return c != nullptr ? penaltyText(c->penalty) : std::string();
}

std::string competitorExtraPointsText(const TZentorEvent& e, int32_t index) {
  const TEventCompetitor* c = at(e, index);
  return c != nullptr ? extraPointsText(c->extraPoints) : std::string();
}

std::string qualificationGapText(const TZentorEvent& e, int32_t index) {
  const TEventCompetitor* c = at(e, index);
  if (c == nullptr || e.qualList.empty() || e.qualList.front() == c || c->qualResult == 0) {
    return std::string();
  }
  return "+" + eventTimeText(c->qualResult - e.qualList.front()->qualResult);
}

std::string addWeightText(const TZentorEvent& e, int32_t index) {
  const TEventCompetitor* c = at(e, index);
  if (c == nullptr || c->addWeight == 0) return std::string();
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%d.%d", c->addWeight / 10, std::abs(c->addWeight % 10));
  return buffer;
}

std::string groupText(const TZentorEvent& e, int32_t index) {
  const TEventCompetitor* c = at(e, index);
  if (c == nullptr || c->groupNum == -1) return std::string();
  return "гр. " + std::to_string(c->groupNum + 1) + " - ";
}

std::string pointsColumnText(const TZentorEvent& e, int32_t index) {
  const TEventCompetitor* c = at(e, index);
  if (c == nullptr) return std::string();
  const double total = c->totalPoints();
  std::string text;
  if (total == 0 && c->penalty == 0) {
    if (inList(e.resultsList, c)) text = "0";
  } else {
    text = pointsText(total) + penaltyText(c->penalty);
  }
  const double extra = c->extraTotal();
  if (extra != 0) text += extraPointsText(extra);
  return text;
}

std::string qualificationColumnText(const TZentorEvent& e, int32_t index) {
  const TEventCompetitor* c = at(e, index);
  if (c == nullptr) return std::string();
  if (c->extraQualResult != 0) return eventTimeText(c->extraQualResult) + "*";
  std::string text = eventTimeText(c->qualResult);
  if (!e.qualList.empty() && c->qualResult > e.qualList.front()->qualResult) {
    text += "(+" + eventTimeText(c->qualResult - e.qualList.front()->qualResult) + ")";
  }
  return text;
}

std::string qualListTimeText(const TZentorEvent& e, int32_t i) {
  if (i < 0 || i >= static_cast<int32_t>(e.qualList.size())) return std::string();
  const TEventCompetitor* c = e.qualList[static_cast<size_t>(i)];
  if (c->extraQualResult != 0) return eventTimeText(c->extraQualResult) + "*";
  return eventTimeText(c->qualResult);
}

std::string qualListGapText(const TZentorEvent& e, int32_t i) {
  if (i < 1 || i >= static_cast<int32_t>(e.qualList.size())) return std::string();
  return "+" + eventTimeText(e.qualList[static_cast<size_t>(i)]->qualResult -
                             e.qualList.front()->qualResult);
}

std::string resultsListPointsText(const TZentorEvent& e, int32_t i) {
  if (i < 0 || i >= static_cast<int32_t>(e.resultsList.size())) return std::string();
  const TEventCompetitor* c = e.resultsList[static_cast<size_t>(i)];
  const double total = c->totalPoints();
  if (total == 0 && c->penalty == 0) return "0";
  std::string text = pointsText(total) + penaltyText(c->penalty);
  if (c->extraTotal() != 0) text += "*";
  return text;
}

std::string seatLabel(const TZentorEvent& e, const TSessionsListItem& session,
                      const TEventCompetitor& c) {
  std::string base = c.number.empty() ? std::string() : "№ " + c.number;
  if (!e.hideNames) base += " - " + c.name;
  if (!isRaceKind(session.sessionType)) return base;
  const TRaceRunItem* run = c.findRun(session.key);
  if (run == nullptr || (run->position == 0 && run->correctedPosition == 0)) return base;
  const bool corrected = run->correctedPosition != 0;
  const int32_t place = corrected ? run->correctedPosition : run->position;
  return std::to_string(place) + (corrected ? "*." : ".") + " " + base + " (" +
         pointsText(run->points * run->bonusK) + ")";
}

}  // namespace zz
