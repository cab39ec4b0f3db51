#include "events/EventOrders.h"

#include "common/Cp1251.h"
#include "events/EventNumbers.h"
#include "events/TEventCompetitor.h"

namespace zz {

namespace {

int sign(int64_t v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// The one that has none of something comes after the one that has it.
int hasFirst(bool l, bool r) {
  if (l == r) return 0;
  return l ? -1 : 1;
}

}  // namespace

std::string upperForCompare(const std::string& utf8) {
  std::string text = toCp1251(utf8);
  for (char& ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 'a' && c <= 'z') {
      c = static_cast<unsigned char>(c - 'a' + 'A');
    } else if (c >= 0xE0) {
      c = static_cast<unsigned char>(c - 0x20);  // а..я -> А..Я
    } else if (c == 0xB8) {
      c = 0xA8;  // ё -> Ё
    }
    ch = static_cast<char>(c);
  }
  return text;
}

int compareNames(const std::string& l, const std::string& r) {
  const std::string a = upperForCompare(l);
  const std::string b = upperForCompare(r);
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int compareQualification(const TEventCompetitor& l, const TEventCompetitor& r) {
  if (l.qualPos != 0 || r.qualPos != 0) {
    if (l.qualPos == 0) return 1;
    if (r.qualPos == 0) return -1;
    if (l.qualPos != r.qualPos) return sign(static_cast<int64_t>(l.qualPos) - r.qualPos);
  }
  if (const int seats = hasFirst(l.slotCount != 0, r.slotCount != 0)) return seats;
  if (const int timed = hasFirst(l.qualResult != 0, r.qualResult != 0)) return timed;
  const int32_t le = truncToInt(l.extraTotal());
  const int32_t re = truncToInt(r.extraTotal());
  if (le != 0 && re != 0 && le != re) return le > re ? -1 : 1;
  if ((le == 0) != (re == 0)) return le == 0 ? -1 : 1;
  if (l.extraQualResult != 0 && r.extraQualResult != 0) {
    return sign(static_cast<int64_t>(l.extraQualResult) - r.extraQualResult);
  }
  if (l.qualResult == 0 && r.qualResult == 0) return compareNames(l.name, r.name);
  return sign(static_cast<int64_t>(l.qualResult) - r.qualResult);
}

int compareResults(const TEventCompetitor& l, const TEventCompetitor& r) {
  if (const int seats = hasFirst(l.slotCount != 0, r.slotCount != 0)) return seats;
  const double lt = l.totalPoints() + l.penalty;
  const double rt = r.totalPoints() + r.penalty;
  const int32_t difference = truncToInt((lt - rt) * 100.0);
  if (difference != 0) return difference > 0 ? -1 : 1;
  const int32_t le = truncToInt(l.extraTotal());
  const int32_t re = truncToInt(r.extraTotal());
  if (le != re) return le > re ? -1 : 1;
  const int32_t ls = l.scoredRuns();
  const int32_t rs = r.scoredRuns();
  if (ls != rs) return ls > rs ? -1 : 1;
  if (const int timed = hasFirst(l.qualResult != 0, r.qualResult != 0)) return timed;
  if (const int ran = hasFirst(!l.runs.empty(), !r.runs.empty())) return ran;
  return compareQualification(l, r);
}

int compareBestTime(const TEventCompetitor& l, const TEventCompetitor& r) {
  const int32_t lb = l.bestTime();
  const int32_t rb = r.bestTime();
  if (const int timed = hasFirst(lb != 0, rb != 0)) return timed;
  return sign(static_cast<int64_t>(lb) - rb);
}

}  // namespace zz
