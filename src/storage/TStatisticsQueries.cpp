#include "storage/TStatisticsQueries.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

#include "common/Cp1251.h"
#include "storage/ScanIntegers.h"
#include "storage/SqlQuote.h"

namespace zz {
namespace {

struct Date {
  int day, month, year;
};
struct Clock {
  int hours, minutes;
};

std::optional<Date> readDate(const std::string& text) {
  const std::vector<int> n = scanIntegers(text, "%d.%d.%d");
  if (n.size() != 3) return std::nullopt;
  return Date{n[0], n[1], n[2]};
}

std::optional<Clock> readTime(const std::string& text) {
  const std::vector<int> n = scanIntegers(text, "%d:%d");
  if (n.size() != 2) return std::nullopt;
  return Clock{n[0], n[1]};
}

std::string ymd(const Date& d) {
  return std::to_string(d.year) + "-" + std::to_string(d.month) + "-" + std::to_string(d.day);
}

std::string hm(const Clock& c) { return std::to_string(c.hours) + ":" + std::to_string(c.minutes); }

std::string paddedHm(const Clock& c) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d", c.hours, c.minutes);
  return text;
}

// Days since 1970-01-01 of a civil date (months outside 1..12 roll over
// into the year).
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
  y += (m - 1 >= 0 ? (m - 1) / 12 : (m - 12) / 12);
  m = ((m - 1) % 12 + 12) % 12 + 1;
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The open upper bound. The server compares a date-time with a text that is
// no valid date (such as "9999-99-99") as false, which would empty every
// list whose period has no end; the last valid day is above every passing.
constexpr char kOpenEnd[] = "9999-12-31";

// A period text as a quoted literal; the texts hold only digits and
// separators, but every value entering a statement is quoted the same way.
std::string literal(const std::string& text) { return sqlQuote(text); }

// A range of hit_timestamp that holds every lap of the period, so the
// server reads only the period's part of an index instead of every lap. It
// is a day wider on each side (no clock change can push a local time out of
// it); the comparisons of local times before it decide. A bound the server
// cannot turn into a timestamp is left open.
std::string periodRange(const TStatisticsQueries::Period& p) {
  constexpr char kDayMs[] = "86400000";
  return " AND hit_timestamp>=IFNULL(UNIX_TIMESTAMP(" + literal(p.from) + ")*1000-" + kDayMs +
         ",0) AND hit_timestamp<=IFNULL(UNIX_TIMESTAMP(" + literal(p.to) + ")*1000+" + kDayMs +
         ",9223372036854775807)";
}

// The kart statistics' figures per kart (t1) with the kart's own columns.
std::string kartColumns() {
  return toCp1251(
      "select kart_num,kart_name,CONCAT(ROUND(t1.ms/3600000.0,1),'ч') as duration,"
      "t1.inside,t1.outside,t1.n,karts.transponder_id,pass_count,"
      "transponders.battery_voltage from (");
}
constexpr char kKartJoins[] =
    ") t1 left join karts on karts.id=t1.kart_id left join "
    "transponders on transponders.id = karts.transponder_id order by kart_num";

int daysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// "yyyy-mm-dd" of a day counted from 1970-01-01.
std::string dayText(int64_t days) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = yoe + era * 400 + (m <= 2);
  char text[80];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld", static_cast<long long>(y), static_cast<long long>(m),
                static_cast<long long>(d));
  return text;
}

// One end of the kart statistics' period: its day (from 1970-01-01) and
// minute of that day.
struct Bound {
  int64_t day;
  int minutes;
};

// Reads one end as kartPeriod() writes it: nothing in `bound` when the date
// is unreadable (an open end). False when the text kartPeriod() makes of it
// is no plain calendar moment of 1971-2037 (a 31 February, a 25:00, a
// two-digit year): the server's reading of such a text is left to the plain
// scan.
bool kartBound(const std::string& dateText, const std::string& timeText, std::optional<Bound>& bound) {
  bound.reset();
  const std::optional<Date> date = readDate(dateText);
  if (!date) return true;
  if (date->year < 1971 || date->year > 2037 || date->month < 1 || date->month > 12 || date->day < 1 ||
      date->day > daysInMonth(date->year, date->month)) {
    return false;
  }
  Bound b{daysFromCivil(date->year, date->month, date->day), 0};
  if (const std::optional<Clock> time = readTime(timeText)) {
    if (time->hours < 0 || time->hours > 23 || time->minutes < 0 || time->minutes > 59) return false;
    b.minutes = time->hours * 60 + time->minutes;
  }
  bound = b;
  return true;
}

}  // namespace

TStatisticsQueries::Period TStatisticsQueries::kartPeriod(const std::string& fromDate,
                                                          const std::string& toDate,
                                                          const std::string& fromTime,
                                                          const std::string& toTime) {
  Period p;
  if (const std::optional<Date> from = readDate(fromDate)) {
    p.from = ymd(*from);
    if (const std::optional<Clock> time = readTime(fromTime)) p.from += " " + paddedHm(*time);
  }
  p.to = kOpenEnd;
  if (const std::optional<Date> to = readDate(toDate)) {
    p.to = ymd(*to);
    if (const std::optional<Clock> time = readTime(toTime)) p.to += " " + paddedHm(*time);
  }
  return p;
}

std::string TStatisticsQueries::kartStatisticsScan(const std::string& fromDate, const std::string& toDate,
                                                   const std::string& fromTime, const std::string& toTime) {
  const Period p = kartPeriod(fromDate, toDate, fromTime, toTime);
  // The laps are summed per kart first and the kart's own figures joined to
  // those few rows, not to every lap.
  return kartColumns() + "select kart_id,sum(lap_time) as ms,sum(null_session=0) as inside," +
         "sum(null_session<>0) as outside,count(kart_id) as n from laps where kart_id!=-1 AND " +
         "FROM_UNIXTIME(hit_timestamp/1000)>=" + literal(p.from) + " AND FROM_UNIXTIME(hit_timestamp/1000)<=" +
         literal(p.to) + periodRange(p) + " and lap_time<10000000 group by kart_id" + kKartJoins;
}

std::string TStatisticsQueries::kartStatistics(const std::string& fromDate, const std::string& toDate,
                                               const std::string& fromTime, const std::string& toTime) {
  std::optional<Bound> from, to;
  if (!kartBound(fromDate, fromTime, from) || !kartBound(toDate, toTime, to)) {
    return kartStatisticsScan(fromDate, toDate, fromTime, toTime);
  }
  // Whole days: from the first midnight at or after the start to the last
  // midnight at or before the end (exclusive); laps outside them (the
  // partial days at either end) are summed from the laps.
  const int64_t firstWhole = from ? (from->minutes == 0 ? from->day : from->day + 1) : 0;
  const int64_t endOfWhole = to ? to->day : 0;
  if (from && to && firstWhole >= endOfWhole) return kartStatisticsScan(fromDate, toDate, fromTime, toTime);
  const Period p = kartPeriod(fromDate, toDate, fromTime, toTime);
  const std::string passing = "FROM_UNIXTIME(hit_timestamp/1000)";
  std::string days = "select kart_id,sum(lap_ms) as ms,if(sum(flagged)=0,null,sum(in_sessions)) as inside,"
                     "if(sum(flagged)=0,null,sum(in_null)) as outside,sum(laps) as n from kart_days where laps<>0";
  std::vector<std::string> edges;
  if (from) {
    const std::string day = dayText(firstWhole);
    days += " and day>=" + literal(day);
    edges.push_back("(" + passing + "<" + literal(day) + periodRange(Period{p.from, day}) + ")");
  }
  if (to) {
    const std::string day = dayText(endOfWhole);
    days += " and day<" + literal(day);
    edges.push_back("(" + passing + ">=" + literal(day) + periodRange(Period{day, p.to}) + ")");
  }
  days += " group by kart_id";
  std::string parts = days;
  if (!edges.empty()) {
    std::string edgeLaps = "select kart_id,sum(lap_time) as ms,sum(null_session=0) as inside,"
                           "sum(null_session<>0) as outside,count(kart_id) as n from laps where kart_id!=-1 AND " +
                           passing + ">=" + literal(p.from) + " AND " + passing + "<=" + literal(p.to) +
                           " and lap_time<10000000 AND (" + edges[0];
    if (edges.size() > 1) edgeLaps += " OR " + edges[1];
    parts = edgeLaps + ") group by kart_id union all " + days;
  }
  return kartColumns() +
         "select kart_id,sum(ms) as ms,sum(inside) as inside,sum(outside) as outside,sum(n) as n from (" + parts +
         ") parts group by kart_id" + kKartJoins;
}

TStatisticsQueries::Period TStatisticsQueries::runPeriod(const std::string& fromDate,
                                                         const std::string& toDate,
                                                         const std::string& fromTime,
                                                         const std::string& toTime) {
  Period p{"0000-00-00 00:00", std::string(kOpenEnd) + " 23:59"};
  if (const std::optional<Date> from = readDate(fromDate)) {
    const std::optional<Clock> time = readTime(fromTime);
    p.from = ymd(*from) + " " + (time ? hm(*time) : "00:00");
  }
  if (const std::optional<Date> to = readDate(toDate)) {
    const std::optional<Clock> time = readTime(toTime);
    p.to = ymd(*to) + " " + (time ? hm(*time) : "23:59");
  }
  return p;
}

std::string TStatisticsQueries::runGrouping(const std::string& fromDate, const std::string& toDate) {
  const std::optional<Date> from = readDate(fromDate);
  const std::optional<Date> to = readDate(toDate);
  int64_t days = 365;
  if (from && to) {
    days = daysFromCivil(to->year, to->month, to->day) - daysFromCivil(from->year, from->month, from->day);
  }
  if (days <= 3) return "%Y-%m-%d %H:00";
  if (days <= 60) return "%Y-%m-%d";
  return "%Y-%m";
}

std::string TStatisticsQueries::runStatistics(const std::string& fromDate, const std::string& toDate,
                                              const std::string& fromTime, const std::string& toTime,
                                              bool byPeriod) {
  const Period p = runPeriod(fromDate, toDate, fromTime, toTime);
  const std::string from = literal(p.from);
  const std::string to = literal(p.to);
  std::string sql = toCp1251(
                        "select * from(select if((floor((duration+150)/300)*5)=0,'< 5 мин',"
                        "concat(floor((duration+150)/300)*5,' мин')) as durInterval,count(1),sum(karts),"
                        "sum(totallaps) as r,0 as w from sessions where start>=") +
                    from + " and start<=" + to + " group by durInterval order by duration) a";
  sql += " union all ";
  if (byPeriod) {
    sql += "select (s),count(karts_count),sum(karts_count),sum(laps_count),id from (select id,karts as "
           "karts_count,totallaps as laps_count, date_format(start," +
           literal(runGrouping(fromDate, toDate)) + ") as s from sessions where (start)>=" + from +
           " and (start)<=" + to + "  order by s asc ) t1 group by (t1.s) with ROLLUP";
  } else {
    sql += "select null,count(1),sum(karts),sum(totallaps),0 from sessions where start>=" + from +
           " and start<=" + to;
  }
  return sql;
}

TStatisticsQueries::Period TStatisticsQueries::runLogPeriod(const std::string& fromDate,
                                                            const std::string& toDate,
                                                            const std::string& fromTime,
                                                            const std::string& toTime) {
  Period p{"0000-00-00", kOpenEnd};
  if (const std::optional<Date> from = readDate(fromDate)) p.from = ymd(*from);
  if (const std::optional<Date> to = readDate(toDate)) p.to = ymd(*to);
  const std::optional<Clock> fromClock = readTime(fromTime);
  const std::optional<Clock> toClock = readTime(toTime);
  p.from += " " + (fromClock ? hm(*fromClock) : std::string("00:00"));
  p.to += " " + (toClock ? hm(*toClock) : std::string("23:59"));
  return p;
}

std::string TStatisticsQueries::runLog(const std::string& fromDate, const std::string& toDate,
                                       const std::string& fromTime, const std::string& toTime,
                                       bool withSessions) {
  const Period p = runLogPeriod(fromDate, toDate, fromTime, toTime);
  const std::string from = literal(p.from);
  const std::string to = literal(p.to);
  std::string sql = toCp1251(
                        "select * from(select 0 as w,if((floor((duration+150)/300)*5)=0,'< 5 мин', "
                        "\tconcat(floor((duration+150)/300)*5,' мин')) as durInterval, \tcount(1),sum(karts),"
                        "sum(totallaps) as r,'' as t,'' as k,sum(actual_sumtime) \tfrom sessions where start>=") +
                    from + " and start<=" + to + " and null_session=0 group by durInterval order by duration) a";
  if (withSessions) {
    sql += " union all select id,UNIX_TIMESTAMP(start),duration,sum(karts),sum(totallaps),null_session,count(1),"
           "sum(actual_sumtime) from sessions \t\twhere (start)>=" +
           from + " and (start)<=" + to + " group by start";
  }
  sql += " union all select 0,null,count(1),sum(karts),sum(totallaps),0,count(1),sum(actual_sumtime) from "
         "sessions where \t\t(start)>=" +
         from + " and (start)<=" + to + " and null_session=0";
  return sql;
}

}  // namespace zz
