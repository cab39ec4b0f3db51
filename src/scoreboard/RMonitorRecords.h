#pragma once

#include <cstdint>
#include <string>

#include "scoreboard/TCompetitor.h"

namespace zz {

// The records of the AMB RMonitor (Results Monitor) feed, each a whole line
// ending in CR LF, in cp1251. Wall times are Unix milliseconds shown in the
// local time zone.

// A time in ms as "hh:mm:ss.mmm" (hours not limited to two digits).
std::string rmonitorMsText(uint64_t ms);
// A time in seconds as "hh:mm:ss"; "00:00:00" when negative.
std::string rmonitorSecondsText(int32_t seconds);

// "$I": time of day "hh:nn:ss.000" and date "dd mmm yy" (the month's short
// name in the process's time locale).
std::string rmonitorInit(int64_t unixMs);
// "$F": laps to go, time to go, time of day, race time; flag "GREEN ".
std::string rmonitorFlag(int32_t lapsToGo, int32_t timeToGoSeconds, int64_t unixMs,
                         int32_t raceTimeSeconds);
// "$B": the session number and "Heat <number>".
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

}  // namespace zz
