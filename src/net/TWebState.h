#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zz {

// What the live-timing web page shows at one moment: the heat, its clock,
// the standings in the window's results order, the kart that passed last,
// the best laps of the day and the track record. Plain data; texts are
// UTF-8 and formatted as the window shows them. toJson() gives the document
// served as /api/state and sent on /events (see the README for its fields).
struct TWebState {
  enum class Phase { kNoHeat, kRunning, kPaused, kFinishing, kFinished };

  struct Row {
    int32_t place = 0;          // 1-based
    int32_t kartNumber = 0;     // 0 for a transponder without a kart
    std::string kart;           // the kart as the window shows it (number or name)
    std::string pilot;
    int32_t laps = 0;
    std::string lastLap;        // "01:02.34"; "" without a lap
    std::string bestLap;
    std::string gap;            // to the best lap (qualification) or the leader (race)
    bool heatBest = false;      // its best lap is the heat's best
    bool finished = false;      // has taken the flag
    int32_t transponderId = 0;
  };

  struct BestLap {
    int32_t place = 0;          // 1 the fastest of the day; 0 for the record
    std::string kart;
    std::string pilot;
    std::string lapTime;
    std::string date;           // "dd.mm.yy"; the record only
  };

  int64_t sequence = 0;         // grows with every state published
  int32_t heatNumber = 0;       // 0 without a heat
  Phase phase = Phase::kNoHeat;
  int32_t elapsedSeconds = 0;
  std::optional<int32_t> timeLimitSeconds;  // none: no time limit
  std::optional<int32_t> lapsToGo;          // none: no lap limit, or not running
  int32_t resultsMode = 0;      // 0 qualification (best-lap order), 1 race
  int32_t passings = 0;         // every passing of the heat so far
  std::optional<int32_t> passedTransponder;  // the kart whose passing came last
  std::vector<Row> standings;
  std::vector<BestLap> bestOfDay;    // the fastest first
  std::optional<BestLap> record;

  // The caption of a phase as the window shows it ("Заезд идёт" ...).
  static const char* phaseCaption(Phase phase);
  // "running", "paused", "finishing", "finished", "none".
  static const char* phaseName(Phase phase);
  // The clock text: "-00:04:31" to go under a time limit, else "00:05:29".
  std::string clockText() const;

  // One line of JSON (no line break inside, so it fits one SSE data line).
  // Any byte sequence in the texts is safe: invalid UTF-8 is replaced.
  std::string toJson() const;
};

}  // namespace zz
