#pragma once

#include <cstdint>
#include <ctime>

#include "decoder/TDataProcessor.h"

namespace zz::test {

// The PC clock of the processor tests at `ms` after 1970: UTC stands in for
// local time, so the daily log's calendar fields do not depend on the
// machine's time zone.
inline TDataProcessor::PcTime utcPcTime(uint64_t ms) {
  TDataProcessor::PcTime time;
  time.unixSeconds = static_cast<int64_t>(ms / 1000);
  time.milliseconds = static_cast<int32_t>(ms % 1000);
  const std::time_t seconds = static_cast<std::time_t>(time.unixSeconds);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  time.year = utc.tm_year + 1900;
  time.month = utc.tm_mon + 1;
  time.day = utc.tm_mday;
  time.hour = utc.tm_hour;
  time.minute = utc.tm_min;
  time.second = utc.tm_sec;
  return time;
}

}  // namespace zz::test
