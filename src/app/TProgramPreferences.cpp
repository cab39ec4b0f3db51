#include "app/TProgramPreferences.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "scoreboard/TScoreboardExchangeThread.h"

namespace zz {
namespace {

// The value of `key` when it is a number within [low, high].
void readNumber(const TProgramPreferences::Getter& get, const char* key, int32_t low,
                int32_t high, int32_t& target) {
  const std::optional<int32_t> value = TProgramPreferences::parseNumber(get(key));
  if (value && *value >= low && *value <= high) target = *value;
}

void readFlag(const TProgramPreferences::Getter& get, const char* key, bool& target) {
  const std::optional<int32_t> value = TProgramPreferences::parseNumber(get(key));
  if (value) target = *value != 0;
}

// A number kept as its text (port speeds).
void readNumberText(const TProgramPreferences::Getter& get, const char* key,
                    std::string& target) {
  const std::string value = get(key);
  const std::optional<int32_t> number = TProgramPreferences::parseNumber(value);
  if (number && *number > 0) target = std::to_string(*number);
}

// "YYYY-MM-DD" with a plausible month and day.
bool isDate(const std::string& text) {
  int year = 0, month = 0, day = 0;
  char tail = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &year, &month, &day, &tail) != 3) return false;
  return year >= 1970 && month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

void readText(const TProgramPreferences::Getter& get, const char* key, std::string& target) {
  std::string value = get(key);
  if (!value.empty()) target = std::move(value);
}

}  // namespace

std::optional<int32_t> TProgramPreferences::parseNumber(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::nullopt;
  const size_t last = text.find_last_not_of(" \t");
  const std::string digits = text.substr(first, last - first + 1);
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(digits.c_str(), &end, 10);
  if (end == digits.c_str() || *end != '\0' || errno == ERANGE) return std::nullopt;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}

TProgramPreferences TProgramPreferences::read(const Getter& get,
                                              const std::function<void()>& afterBrightness) {
  TProgramPreferences p;
  readText(get, "club_name", p.clubName);
  readText(get, "club_contacts", p.clubContacts);
  readNumber(get, "lap_time_gap", 0, INT32_MAX, p.minLapMs);
  readNumber(get, "brightness", 0, kMaxBrightness, p.brightness);
  if (afterBrightness) afterBrightness();
  readText(get, "amb_port", p.ambPort);
  readNumberText(get, "amb_baudrate", p.ambBaudRate);
  readText(get, "board_port", p.boardPort);
  readNumberText(get, "board_baudrate", p.boardBaudRate);
  readNumber(get, "rc_num", 0, INT32_MAX, p.remoteNumber);
  if (const std::string start = get("BestTimeStart"); isDate(start)) p.bestTimeStart = start;
  readNumber(get, "lap_format", 2, 3, p.decimals);
  readFlag(get, "rst_nm_start", p.resetListAtStart);
  if (const std::string value = get("auto_finish"); !value.empty()) p.autoFinish = value == "yes";
  readNumber(get, "limit_time", 1, kMaxLimitMinutes, p.limitMinutes);
  readNumber(get, "limit_laps", 1, kMaxLimitLaps, p.limitLaps);
  if (const std::string value = get("limit_type"); value == "laps" || value == "time") {
    p.limitByLaps = value == "laps";
  }
  readFlag(get, "autoprint", p.autoPrint);
  readNumber(get, "print_copies", 1, kMaxCopies, p.printCopies);
  readNumber(get, "aprint_copies", 1, kMaxCopies, p.sessionPrintCopies);
  readNumber(get, "main_screen", 1, INT32_MAX, p.mainScreen);
  readNumber(get, "add_screen", 1, INT32_MAX, p.addScreen);
  readFlag(get, "autostart", p.autoStart);
  readNumber(get, "as_timeout", 0, INT32_MAX, p.autoStartTimeoutSeconds);
  readFlag(get, "use_sl", p.startByLights);
  readNumber(get, "p_or", 0, INT32_MAX, p.printOrientation);
  readFlag(get, "nolastpass", p.noLastPass);
  readNumber(get, "clstimeout", 0, INT32_MAX, p.closeTimeoutSeconds);
  readNumber(get, "dec_num", 0, INT32_MAX, p.boundDecoder);
  readFlag(get, "use_darktr", p.darktronics);
  // Any other text keeps cp1251, which every existing client reads.
  const auto charset = TScoreboardExchangeThread::parseFeedCharset(
      get(TScoreboardExchangeThread::kFeedCharsetPreference));
  p.feedUtf8 = charset == TScoreboardExchangeThread::TFeedCharset::kUtf8;
  readNumber(get, "web_port", 0, 65535, p.webPort);
  return p;
}

}  // namespace zz
