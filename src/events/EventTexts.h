#pragma once

#include <cstdint>
#include <string>

namespace zz {

class TEventCompetitor;
class TSessionsListItem;
class TZentorEvent;

// The texts of a race event's lists and printouts. Every helper taking an
// index returns "" when it is out of range (an index into competitors).

// A time rounded to hundredths: "59.99", "1:00.00"; "" for t <= 0.
std::string eventTimeText(int32_t ms);
// "10", "10.5", "10.25".
std::string pointsText(double value);
// "(-3)", "(+1.5)"; "" for 0.
std::string penaltyText(double value);
// "(5*)", "(2.5*)"; "" for 0.
std::string extraPointsText(double value);

std::string qualificationTimeText(const TZentorEvent& event, int32_t index);
std::string bestTimeText(const TZentorEvent& event, int32_t index);
std::string competitorPointsText(const TZentorEvent& event, int32_t index);
std::string competitorPenaltyText(const TZentorEvent& event, int32_t index);
std::string competitorExtraPointsText(const TZentorEvent& event, int32_t index);
// "+" and the time behind the first of the qualification list; "" for the
// first and for a competitor without a time.
std::string qualificationGapText(const TZentorEvent& event, int32_t index);
// "80.5"; "" for 0.
std::string addWeightText(const TZentorEvent& event, int32_t index);
// "гр. 2 - "; "" without a group.
std::string groupText(const TZentorEvent& event, int32_t index);

// The points column of the competitor list.
std::string pointsColumnText(const TZentorEvent& event, int32_t index);
// The qualification column of the competitor list.
std::string qualificationColumnText(const TZentorEvent& event, int32_t index);
// Time and gap of entry i of the qualification list.
std::string qualListTimeText(const TZentorEvent& event, int32_t i);
std::string qualListGapText(const TZentorEvent& event, int32_t i);
// Points of entry i of the results list.
std::string resultsListPointsText(const TZentorEvent& event, int32_t i);

// The label of a seat in the sessions list and the race table.
std::string seatLabel(const TZentorEvent& event, const TSessionsListItem& session,
                      const TEventCompetitor& competitor);

}  // namespace zz
