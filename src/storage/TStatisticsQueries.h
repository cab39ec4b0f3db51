#pragma once

#include <string>

namespace zz {

// The statements of the statistics window, built from the operator's period:
// dates as "d.m.yyyy" and times as "h:mm", as typed. Only numbers read from
// those texts enter the statements. The statements are in cp1251, as sent.
class TStatisticsQueries {
 public:
  // The two moments a statement compares with, as date-time texts.
  struct Period {
    std::string from;
    std::string to;
  };

  // Kart statistics: a readable date becomes "y-m-d", with " hh:mm" when its
  // time is readable too. An unreadable from date is "" (no lower bound), an
  // unreadable to date "9999-12-31" (none above).
  static Period kartPeriod(const std::string& fromDate, const std::string& toDate,
                           const std::string& fromTime, const std::string& toTime);
  // Per kart: hours driven, laps in sessions, in null sessions, all laps;
  // with the kart's number, name, transponder, passings and voltage, by
  // kart number. Laps of kart -1 and lap times of 10000000 ms and more are
  // left out. Sums the laps of the whole days inside the period from the
  // per-day totals (TKartDayTotals), and the laps of the partial days at its
  // ends from the laps; a period without a whole day, or one whose dates
  // are no calendar dates of 1971-2037, sums every lap, as
  // kartStatisticsScan(). The rows are the same as those of
  // kartStatisticsScan() while the totals are kept.
  static std::string kartStatistics(const std::string& fromDate, const std::string& toDate,
                                    const std::string& fromTime, const std::string& toTime);
  // The same rows summed from the laps alone (the per-day totals missing).
  static std::string kartStatisticsScan(const std::string& fromDate, const std::string& toDate,
                                        const std::string& fromTime, const std::string& toTime);

  // Run statistics: "y-m-d h:m" from a readable date and its time (" 00:00"
  // or " 23:59" when the time is unreadable); "0000-00-00 00:00" and
  // "9999-12-31 23:59" when a date is unreadable.
  static Period runPeriod(const std::string& fromDate, const std::string& toDate,
                          const std::string& fromTime, const std::string& toTime);
  // How the per-period rows group: by hour up to 3 days, by day up to 60,
  // by month beyond; unreadable dates count as 365 days.
  static std::string runGrouping(const std::string& fromDate, const std::string& toDate);
  static std::string runStatistics(const std::string& fromDate, const std::string& toDate,
                                   const std::string& fromTime, const std::string& toTime,
                                   bool byPeriod);

  // Session log: "y-m-d" from a readable date ("0000-00-00" / "9999-12-31"
  // otherwise), always followed by " h:m" from the time, or " 00:00" /
  // " 23:59" when the time is unreadable.
  static Period runLogPeriod(const std::string& fromDate, const std::string& toDate,
                             const std::string& fromTime, const std::string& toTime);
  static std::string runLog(const std::string& fromDate, const std::string& toDate,
                            const std::string& fromTime, const std::string& toTime,
                            bool withSessions);
};

}  // namespace zz
