#include "scoreboard/RMonitorRecords.h"

#include <langinfo.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/Cp1251.h"

namespace zz {
namespace {

constexpr uint64_t kMsPerHour = 3'600'000;
constexpr uint64_t kMsPerMinute = 60'000;
constexpr uint64_t kMsPerSecond = 1'000;

std::tm localTime(int64_t unixMs) {
  const std::time_t seconds = static_cast<std::time_t>(unixMs / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  return local;
}

// The short month name of the time locale, as cp1251.
std::string shortMonth(const std::tm& local) {
  char text[64] = {};
  if (std::strftime(text, sizeof text, "%b", &local) == 0) return "";
  // The locale's own encoding is UTF-8 on every system we run on; other
  // locales (C, POSIX) give ASCII, which needs no conversion.
  const char* codeset = nl_langinfo(CODESET);
  if (codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0) return toCp1251(text);
  return text;
}

template <typename... Args>
std::string format(const char* pattern, Args... args) {
  const int length = std::snprintf(nullptr, 0, pattern, args...);
  if (length <= 0) return "";
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::snprintf(text.data(), text.size(), pattern, args...);
  text.resize(static_cast<size_t>(length));
  return text;
}

}  // namespace

std::string rmonitorMsText(uint64_t ms) {
  const unsigned long long hours = ms / kMsPerHour;
  const unsigned long long minutes = ms / kMsPerMinute % 60;
  const unsigned long long seconds = ms / kMsPerSecond % 60;
  const unsigned long long millis = ms % kMsPerSecond;
  return format("%02llu:%02llu:%02llu.%03llu", hours, minutes, seconds, millis);
}

std::string rmonitorSecondsText(int32_t seconds) {
  if (seconds < 0) return "00:00:00";
  const unsigned total = static_cast<unsigned>(seconds);
  return format("%02u:%02u:%02u", total / 3600, total % 3600 / 60, total % 60);
}

std::string rmonitorInit(int64_t unixMs) {
  const std::tm local = localTime(unixMs);
  const std::string time = format("%02d:%02d:%02d.000", local.tm_hour, local.tm_min, local.tm_sec);
  const std::string date =
      format("%02d ", local.tm_mday) + shortMonth(local) + format(" %02d", local.tm_year % 100);
  return format("$I,\"%s\",\"%s\"\r\n", time.c_str(), date.c_str());
}

std::string rmonitorFlag(int32_t lapsToGo, int32_t timeToGoSeconds, int64_t unixMs,
                         int32_t raceTimeSeconds) {
  const std::tm local = localTime(unixMs);
  const std::string timeOfDay = format("%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
  return format("$F,%d,\"%s\",\"%s\",\"%s\",\"GREEN \"\r\n", lapsToGo,
                rmonitorSecondsText(timeToGoSeconds).c_str(), timeOfDay.c_str(),
                rmonitorSecondsText(raceTimeSeconds).c_str());
}

std::string rmonitorRun(int32_t sessionNumber) {
  const unsigned number = static_cast<unsigned>(sessionNumber);
  return format("$B,%u,\"Heat %u\"\r\n", number, number);
}

std::string rmonitorCompetitor(const TCompetitor& c) {
  return format("$A,\"%s\",\"%s\",%u,\"%s\",\"%s\",\"%s\",%u\r\n", c.registration.c_str(),
                c.number.c_str(), c.transponderId, c.firstName.c_str(), c.lastName.c_str(),
                c.nationality.c_str(), c.classNumber);
}

std::string rmonitorPassing(const TCompetitor& c) {
  return format("$J,\"%s\",\"%s\",\"%s\"\r\n", c.registration.c_str(),
                rmonitorMsText(c.lastLap).c_str(), rmonitorMsText(c.totalTime).c_str());
}

std::string rmonitorRacePosition(const TCompetitor& c) {
  return format("$G,%u,\"%s\",%u,\"%s\"\r\n", static_cast<unsigned>(c.racePosition),
                c.registration.c_str(), static_cast<unsigned>(c.laps),
                rmonitorMsText(c.totalTime).c_str());
}

std::string rmonitorBestPosition(const TCompetitor& c) {
  return format("$H,%u,\"%s\",%u,\"%s\"\r\n", static_cast<unsigned>(c.bestPosition),
                c.registration.c_str(), static_cast<unsigned>(c.bestLapNumber),
                rmonitorMsText(c.bestLap).c_str());
}

std::string rmonitorBoardRace(const TCompetitor& c) {
  return format("$SR,%u,\"%s\",%u,\"%s\",0\r\n", static_cast<unsigned>(c.racePosition),
                c.number.c_str(), static_cast<unsigned>(c.laps),
                rmonitorMsText(c.lastLap).c_str());
}

std::string rmonitorBoardBest(const TCompetitor& c) {
  return format("$SP,%u,\"%s\",%u,\"%s\",0\r\n", static_cast<unsigned>(c.bestPosition),
                c.number.c_str(), static_cast<unsigned>(c.bestLapNumber),
                rmonitorMsText(c.bestLap).c_str());
}

}  // namespace zz
