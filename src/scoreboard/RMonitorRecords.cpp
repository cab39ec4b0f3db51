#include "scoreboard/RMonitorRecords.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>

namespace zz {
namespace {

constexpr uint64_t kMsPerHour = 3'600'000;
constexpr uint64_t kMsPerMinute = 60'000;
constexpr uint64_t kMsPerSecond = 1'000;

// The protocol's dates are English whatever the desktop speaks.
constexpr std::array<const char*, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                 "jul", "aug", "sep", "oct", "nov", "dec"};

std::tm localTime(int64_t unixMs) {
  const std::time_t seconds = static_cast<std::time_t>(unixMs / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  return local;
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

// The length of the well-formed UTF-8 character at the start of `text`;
// 0 when it is malformed (a stray continuation byte, a cut sequence).
size_t utf8CharLength(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  size_t length = 0;
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0 && lead >= 0xC2) {
    length = 2;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
  } else if ((lead & 0xF8) == 0xF0 && lead <= 0xF4) {
    length = 4;
  } else {
    return 0;
  }
  if (length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((static_cast<unsigned char>(text[k]) & 0xC0) != 0x80) return 0;
  }
  return length;
}

}  // namespace

std::string_view rmonitorFlagText(TFeedFlag flag) {
  switch (flag) {
    case TFeedFlag::kGreen: return "Green ";
    case TFeedFlag::kYellow: return "Yellow";
    case TFeedFlag::kRed: return "Red   ";
    case TFeedFlag::kFinish: return "Finish";
    case TFeedFlag::kNone: break;
  }
  return "      ";
}

std::string rmonitorText(std::string_view utf8, size_t maxChars) {
  std::string text;
  size_t chars = 0;
  while (!utf8.empty() && chars < maxChars) {
    const size_t length = utf8CharLength(utf8);
    if (length == 0) {
      text += '?';
      utf8.remove_prefix(1);
      ++chars;
      continue;
    }
    const char c = utf8[0];
    if (length == 1 && c == ',') {
      utf8.remove_prefix(1);
      continue;
    }
    if (length == 1 && c == '"') {
      text += '\'';
    } else if (length == 1 && (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)) {
      text += ' ';
    } else {
      text.append(utf8.substr(0, length));
    }
    utf8.remove_prefix(length);
    ++chars;
  }
  return text;
}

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
  const size_t month = static_cast<size_t>(std::clamp(local.tm_mon, 0, 11));
  const std::string date =
      format("%02d %s %02d", local.tm_mday, kMonths[month], local.tm_year % 100);
  return format("$I,\"%s\",\"%s\"\r\n", time.c_str(), date.c_str());
}

std::string rmonitorFlag(int32_t lapsToGo, int32_t timeToGoSeconds, int64_t unixMs,
                         int32_t raceTimeSeconds, std::string_view flagText) {
  const std::tm local = localTime(unixMs);
  const std::string timeOfDay = format("%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
  // A heat without a lap limit has an enormous count left; clients show
  // four digits at most.
  const int32_t laps = std::clamp(lapsToGo, 0, kRMonitorNoLapLimit);
  const std::string flag(flagText);
  return format("$F,%d,\"%s\",\"%s\",\"%s\",\"%s\"\r\n", laps,
                rmonitorSecondsText(timeToGoSeconds).c_str(), timeOfDay.c_str(),
                rmonitorSecondsText(raceTimeSeconds).c_str(), flag.c_str());
}

std::string rmonitorRun(int32_t sessionNumber) {
  // 1..99, then 1 again; numbers below 1 are brought into the range the same way.
  const int64_t shifted = static_cast<int64_t>(sessionNumber) - 1;
  const int64_t run = (shifted % kRMonitorMaxRun + kRMonitorMaxRun) % kRMonitorMaxRun + 1;
  const std::string description =
      rmonitorText(format("Heat %d", sessionNumber), kRMonitorDescriptionChars);
  return format("$B,%d,\"%s\"\r\n", static_cast<int>(run), description.c_str());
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

std::string rmonitorUnknownRegistration(uint32_t transponderId) {
  // The kart lists' label; a 16-bit transponder fills the eight characters.
  return rmonitorText(format("TR%06u", transponderId), kRMonitorRegistrationChars);
}

std::string rmonitorUnknownNumber(uint32_t transponderId) {
  return format("TR%03u", transponderId % 1000);
}

}  // namespace zz
