#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zz {

class TEventCompetitor;

// The orderings of a race event's competitors. Each returns < 0 when l comes
// first, > 0 when r does, 0 when they are equal. Seats are slotCount.

// Qualification order: frozen positions, seats, having a time, extra totals,
// extra times, qualification times (names when neither has one).
int compareQualification(const TEventCompetitor& l, const TEventCompetitor& r);
// Race-result order: seats, total points + penalty (closer than 0.01 is
// equal), extra totals, scored runs, having a time, having runs, then the
// qualification order.
int compareResults(const TEventCompetitor& l, const TEventCompetitor& r);
// Smaller best time first; no time after a time.
int compareBestTime(const TEventCompetitor& l, const TEventCompetitor& r);
// Case-insensitive, Cyrillic included.
int compareNames(const std::string& l, const std::string& r);
// Upper-case form of a UTF-8 text for comparisons (ASCII and Cyrillic).
std::string upperForCompare(const std::string& utf8);

// Sorts with a comparison that may be inconsistent (the 0.01 tolerance is
// not transitive) without ever leaving the range.
template <typename T, typename Compare>
void sortByComparison(std::vector<T*>& list, Compare compare);

}  // namespace zz

#include <algorithm>

namespace zz {

template <typename T, typename Compare>
void sortByComparison(std::vector<T*>& list, Compare compare) {
  // A merge sort stays inside the range whatever the comparison answers.
  std::stable_sort(list.begin(), list.end(),
                   [&](const T* a, const T* b) { return compare(*a, *b) < 0; });
}

}  // namespace zz
