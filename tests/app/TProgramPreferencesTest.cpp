#include "app/TProgramPreferences.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace zz {
namespace {

TProgramPreferences readFrom(const std::map<std::string, std::string>& stored,
                             std::vector<std::string>* asked = nullptr) {
  return TProgramPreferences::read([&](const std::string& key) {
    if (asked) asked->push_back(key);
    const auto found = stored.find(key);
    return found == stored.end() ? std::string() : found->second;
  });
}

TEST(TProgramPreferencesTest, EmptyDatabaseGivesEveryDefault) {
  const TProgramPreferences p = readFrom({});
  EXPECT_EQ(p.clubName, "Veduzod Club");
  EXPECT_EQ(p.clubContacts, "+7 777-77-77");
  EXPECT_EQ(p.minLapMs, 2000);
  EXPECT_EQ(p.brightness, 15);
  EXPECT_EQ(p.ambPort, " ");
  EXPECT_EQ(p.ambBaudRate, "9600");
  EXPECT_EQ(p.boardPort, "");
  EXPECT_EQ(p.boardBaudRate, "");
  EXPECT_EQ(p.remoteNumber, 0);
  EXPECT_EQ(p.bestTimeStart, "2015-01-01");
  EXPECT_EQ(p.decimals, 2);
  EXPECT_FALSE(p.resetListAtStart);
  EXPECT_FALSE(p.autoFinish);
  EXPECT_EQ(p.limitMinutes, 10);
  EXPECT_EQ(p.limitLaps, 10);
  EXPECT_FALSE(p.limitByLaps);
  EXPECT_FALSE(p.autoPrint);
  EXPECT_EQ(p.printCopies, 1);
  EXPECT_EQ(p.sessionPrintCopies, 1);
  EXPECT_EQ(p.mainScreen, 1);
  EXPECT_EQ(p.addScreen, 2);
  EXPECT_FALSE(p.autoStart);
  EXPECT_EQ(p.autoStartTimeoutSeconds, 0);
  EXPECT_FALSE(p.startByLights);
  EXPECT_FALSE(p.noLastPass);
  EXPECT_EQ(p.closeTimeoutSeconds, 0);
  EXPECT_EQ(p.boundDecoder, 0);
  EXPECT_FALSE(p.darktronics);
}

TEST(TProgramPreferencesTest, StoredValuesAreTaken) {
  const TProgramPreferences p = readFrom({{"club_name", "Картинг «Юг»"},
                                          {"lap_time_gap", "3500"},
                                          {"brightness", "7"},
                                          {"amb_port", "ttyUSB0"},
                                          {"amb_baudrate", "19200"},
                                          {"rc_num", "12"},
                                          {"BestTimeStart", "2024-05-01"},
                                          {"lap_format", "3"},
                                          {"rst_nm_start", "1"},
                                          {"auto_finish", "yes"},
                                          {"limit_time", "15"},
                                          {"limit_laps", "20"},
                                          {"limit_type", "laps"},
                                          {"autostart", "1"},
                                          {"as_timeout", "45"},
                                          {"nolastpass", "1"},
                                          {"clstimeout", "90"},
                                          {"dec_num", "3"},
                                          {"use_darktr", "1"}});
  EXPECT_EQ(p.clubName, "Картинг «Юг»");
  EXPECT_EQ(p.minLapMs, 3500);
  EXPECT_EQ(p.brightness, 7);
  EXPECT_EQ(p.ambPort, "ttyUSB0");
  EXPECT_EQ(p.ambBaudRate, "19200");
  EXPECT_EQ(p.remoteNumber, 12);
  EXPECT_EQ(p.bestTimeStart, "2024-05-01");
  EXPECT_EQ(p.decimals, 3);
  EXPECT_TRUE(p.resetListAtStart);
  EXPECT_TRUE(p.autoFinish);
  EXPECT_EQ(p.limitMinutes, 15);
  EXPECT_EQ(p.limitLaps, 20);
  EXPECT_TRUE(p.limitByLaps);
  EXPECT_TRUE(p.autoStart);
  EXPECT_EQ(p.autoStartTimeoutSeconds, 45);
  EXPECT_TRUE(p.noLastPass);
  EXPECT_EQ(p.closeTimeoutSeconds, 90);
  EXPECT_EQ(p.boundDecoder, 3);
  EXPECT_TRUE(p.darktronics);
}

// A stored value that is not a number (or not a usable one) keeps the
// default.
struct BadValue {
  const char* key;
  const char* value;
};

class TProgramPreferencesBadValueTest : public ::testing::TestWithParam<BadValue> {};

TEST_P(TProgramPreferencesBadValueTest, KeepsTheDefault) {
  const TProgramPreferences defaults;
  const TProgramPreferences p = readFrom({{GetParam().key, GetParam().value}});
  EXPECT_EQ(p.minLapMs, defaults.minLapMs);
  EXPECT_EQ(p.brightness, defaults.brightness);
  EXPECT_EQ(p.decimals, defaults.decimals);
  EXPECT_EQ(p.limitMinutes, defaults.limitMinutes);
  EXPECT_EQ(p.limitLaps, defaults.limitLaps);
  EXPECT_EQ(p.ambBaudRate, defaults.ambBaudRate);
  EXPECT_EQ(p.autoStartTimeoutSeconds, defaults.autoStartTimeoutSeconds);
  EXPECT_EQ(p.bestTimeStart, defaults.bestTimeStart);
  EXPECT_EQ(p.limitByLaps, defaults.limitByLaps);
}

INSTANTIATE_TEST_SUITE_P(
    Values, TProgramPreferencesBadValueTest,
    ::testing::Values(BadValue{"lap_time_gap", "abc"}, BadValue{"lap_time_gap", "12abc"},
                      BadValue{"lap_time_gap", "99999999999"}, BadValue{"brightness", "16"},
                      BadValue{"brightness", "-1"}, BadValue{"lap_format", "4"},
                      BadValue{"lap_format", "two"}, BadValue{"limit_time", "0"},
                      BadValue{"limit_laps", "many"}, BadValue{"amb_baudrate", "fast"},
                      BadValue{"as_timeout", "-5"}, BadValue{"BestTimeStart", "yesterday"},
                      BadValue{"limit_type", "kilometres"}));

TEST(TProgramPreferencesTest, BlanksAroundANumberAreAccepted) {
  EXPECT_EQ(TProgramPreferences::parseNumber(" 42 "), 42);
  EXPECT_EQ(TProgramPreferences::parseNumber("-7"), -7);
  EXPECT_FALSE(TProgramPreferences::parseNumber(""));
  EXPECT_FALSE(TProgramPreferences::parseNumber("   "));
  EXPECT_FALSE(TProgramPreferences::parseNumber("4 2"));
}

TEST(TProgramPreferencesTest, AutoFinishIsOnOnlyForYes) {
  EXPECT_FALSE(readFrom({{"auto_finish", "no"}}).autoFinish);
  EXPECT_FALSE(readFrom({{"auto_finish", "1"}}).autoFinish);
  EXPECT_TRUE(readFrom({{"auto_finish", "yes"}}).autoFinish);
}

TEST(TProgramPreferencesTest, KeysAreReadInStartUpOrderWithTheLogLineAfterBrightness) {
  std::vector<std::string> events;
  TProgramPreferences::read(
      [&](const std::string& key) {
        events.push_back(key);
        return std::string();
      },
      [&] { events.push_back("<syslog>"); });
  const std::vector<std::string> expected = {
      "club_name",  "club_contacts", "lap_time_gap", "brightness",  "<syslog>",
      "amb_port",   "amb_baudrate",  "board_port",   "board_baudrate", "rc_num",
      "BestTimeStart", "lap_format", "rst_nm_start", "auto_finish", "limit_time",
      "limit_laps", "limit_type",    "autoprint",    "print_copies", "aprint_copies",
      "main_screen", "add_screen",   "autostart",    "as_timeout",  "use_sl",
      "p_or",       "nolastpass",    "clstimeout",   "dec_num",     "use_darktr",
      "rmonitor_charset", "web_port"};
  EXPECT_EQ(events, expected);
}

// The RMonitor feed stays cp1251 unless utf8 is chosen.
TEST(TProgramPreferencesTest, TheFeedIsUtf8OnlyWhenChosen) {
  EXPECT_FALSE(readFrom({}).feedUtf8);
  EXPECT_FALSE(readFrom({{"rmonitor_charset", "cp1251"}}).feedUtf8);
  EXPECT_FALSE(readFrom({{"rmonitor_charset", "koi8-r"}}).feedUtf8);
  EXPECT_TRUE(readFrom({{"rmonitor_charset", "utf8"}}).feedUtf8);
}

// The web page's port: 8080 unless set, 0 switches it off, a value that is
// no port keeps the default.
TEST(TProgramPreferencesTest, TheWebPortIsAPortOrOff) {
  const std::vector<std::pair<std::string, int32_t>> cases = {
      {"", 8080}, {"8081", 8081}, {"0", 0}, {"65535", 65535}, {"65536", 8080}, {"-1", 8080}, {"web", 8080}};
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(readFrom({{"web_port", text}}).webPort, expected) << text;
  }
}

}  // namespace
}  // namespace zz
