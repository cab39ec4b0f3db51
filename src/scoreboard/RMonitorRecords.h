#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "scoreboard/TCompetitor.h"

namespace zz {

// The records of the AMB RMonitor (Results Monitor) feed, each a whole line
// ending in CR LF. Records are built as UTF-8; the feed converts them to the
// charset of each destination as they go out. Wall times are Unix
// milliseconds shown in the local time zone.

// The longest texts the public protocol document allows, in characters.
inline constexpr size_t kRMonitorRegistrationChars = 8;
inline constexpr size_t kRMonitorNumberChars = 5;
inline constexpr size_t kRMonitorFirstNameChars = 8;
inline constexpr size_t kRMonitorLastNameChars = 15;
inline constexpr size_t kRMonitorNationalityChars = 3;
inline constexpr size_t kRMonitorDescriptionChars = 40;
// Laps to go sent for a heat that has no lap limit (and the most sent at all).
inline constexpr int32_t kRMonitorNoLapLimit = 9999;
// Run numbers in "$B" go round within 1..kRMonitorMaxRun.
inline constexpr int32_t kRMonitorMaxRun = 99;
// The class every competitor is in: the protocol's classes start at 1.
inline constexpr uint32_t kRMonitorClass = 1;

// The flag states of "$F", as the public document spells them (six
// characters each, blank-padded).
enum class TFeedFlag { kNone, kGreen, kYellow, kRed, kFinish };
std::string_view rmonitorFlagText(TFeedFlag flag);
// What the board port has always been sent as the flag, whatever the state:
// the boards read it that way.
inline constexpr std::string_view kBoardFlagText = "GREEN ";

// A text as it may stand in a quoted field: a quote becomes an apostrophe,
// commas are removed (a strict reader splits a record at every comma, even
// between quotes), control characters become blanks, a malformed UTF-8
// sequence becomes "?", and the result is cut to `maxChars` characters
// (never inside a character). UTF-8 in and out.
std::string rmonitorText(std::string_view utf8, size_t maxChars);

// A time in ms as "hh:mm:ss.mmm" (hours not limited to two digits).
std::string rmonitorMsText(uint64_t ms);
// A time in seconds as "hh:mm:ss"; "00:00:00" when negative.
std::string rmonitorSecondsText(int32_t seconds);

// "$I": time of day "hh:nn:ss.000" and date "dd mmm yy" with the English
// three-letter month in lower case, whatever the desktop's locale.
std::string rmonitorInit(int64_t unixMs);
// "$F": laps to go (0..kRMonitorNoLapLimit; more is sent as
// kRMonitorNoLapLimit), time to go, time of day, race time, flag text.
std::string rmonitorFlag(int32_t lapsToGo, int32_t timeToGoSeconds, int64_t unixMs,
                         int32_t raceTimeSeconds, std::string_view flagText);
// "$B": the session number brought within 1..kRMonitorMaxRun, and
// "Heat <number>" with the number as it is.
std::string rmonitorRun(int32_t sessionNumber);
// "$A": the competitor's registration.
std::string rmonitorCompetitor(const TCompetitor& c);
// "$J": the latest passing (last lap, total time).
std::string rmonitorPassing(const TCompetitor& c);
// "$G": the place in race order with laps and total time.
std::string rmonitorRacePosition(const TCompetitor& c);
// "$H": the place in best-lap order with the best lap and its lap number.
std::string rmonitorBestPosition(const TCompetitor& c);
// "$SR" and "$SP": the same places for boards that read kart numbers
// ("Вывод Darktronics").
std::string rmonitorBoardRace(const TCompetitor& c);
std::string rmonitorBoardBest(const TCompetitor& c);

// The registration and number of a transponder that is in no kart record
// (it has no kart number): "TR" and the transponder number as the kart lists
// show it ("TR000123"), and, for the five characters of the number field,
// "TR" with the number's last three digits ("TR123").
std::string rmonitorUnknownRegistration(uint32_t transponderId);
std::string rmonitorUnknownNumber(uint32_t transponderId);

}  // namespace zz
