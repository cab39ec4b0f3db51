#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace zz {

// Every preference the program reads at start-up, with its default. The
// values live in the database's preferences table, one row per key.
struct TProgramPreferences {
  // Reads the value of one key; "" when it is absent.
  using Getter = std::function<std::string(const std::string& key)>;

  static constexpr const char* kDefaultClubName = "Veduzod Club";
  static constexpr const char* kDefaultClubContacts = "+7 777-77-77";
  static constexpr int32_t kMaxBrightness = 15;
  static constexpr int32_t kMaxLimitMinutes = 6000;  // 100 hours
  static constexpr int32_t kMaxLimitLaps = 9999;
  static constexpr int32_t kMaxCopies = 99;

  std::string clubName = kDefaultClubName;          // club_name
  std::string clubContacts = kDefaultClubContacts;  // club_contacts
  int32_t minLapMs = 2000;               // lap_time_gap: passings closer are one crossing
  int32_t brightness = kMaxBrightness;   // brightness: scoreboard level 0-15
  std::string ambPort = " ";             // amb_port: " " opens no port
  std::string ambBaudRate = "9600";      // amb_baudrate
  std::string boardPort;                 // board_port: empty opens no port
  std::string boardBaudRate;             // board_baudrate
  int32_t remoteNumber = 0;              // rc_num: remote control obeyed, 0 = any
  std::string bestTimeStart = "2015-01-01";  // BestTimeStart, "YYYY-MM-DD"
  int32_t decimals = 2;                  // lap_format: 2 or 3
  bool resetListAtStart = false;         // rst_nm_start
  bool autoFinish = false;               // auto_finish == "yes"
  int32_t limitMinutes = 10;             // limit_time
  int32_t limitLaps = 10;                // limit_laps
  bool limitByLaps = false;              // limit_type == "laps" (else "time")
  bool autoPrint = false;                // autoprint
  int32_t printCopies = 1;               // print_copies
  int32_t sessionPrintCopies = 1;        // aprint_copies
  int32_t mainScreen = 1;                // main_screen, 1-based
  int32_t addScreen = 2;                 // add_screen, 1-based
  bool autoStart = false;                // autostart: start at the first crossing
  int32_t autoStartTimeoutSeconds = 0;   // as_timeout: after a finish
  bool startByLights = false;            // use_sl (nothing else reads it)
  int32_t printOrientation = 0;          // p_or
  bool noLastPass = false;               // nolastpass
  int32_t closeTimeoutSeconds = 0;       // clstimeout: 0 = when all have finished
  int32_t boundDecoder = 0;              // dec_num: 0 = any decoder
  bool darktronics = false;              // use_darktr
  bool feedUtf8 = false;                 // rmonitor_charset == "utf8" (else cp1251): the TCP feed
  int32_t webPort = 8080;                // web_port: the live-timing page's TCP port, 0 = off

  // Reads every key in the start-up order, from club_name to dec_num, then
  // use_darktr, rmonitor_charset and web_port. An empty value keeps the default, and
  // so does a value that is not a number where a number is expected (or
  // not a charset the feed knows). `afterBrightness` runs once between the
  // brightness and the ports (the start-up's syslog line).
  static TProgramPreferences read(const Getter& get,
                                  const std::function<void()>& afterBrightness = {});

  // A whole decimal number, surrounding blanks allowed; nothing otherwise.
  static std::optional<int32_t> parseNumber(const std::string& text);
};

}  // namespace zz
