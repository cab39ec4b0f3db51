#pragma once

// Helpers shared by the race event tests: an event in a temporary program
// folder, and live sessions timed from scripted passings.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "events/TZentorEvent.h"
#include "support/TempDir.h"
#include "timing/TSession.h"
#include "timing/TimingFakes.h"

namespace zz::test {

// An event named "Кубок" whose program folder is a fresh temporary folder.
struct EventHome {
  TempDir home;
  FakeDatabase store;
  FakeKarts karts;
  TZentorEvent event{home.path(), &store, &karts};

  EventHome() { event.create("Кубок"); }
  // Adds karts with ids 11, 12, ... carrying transponders 101, 102, ...
  void addKarts(int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
      const int32_t id = 11 + event.kartCount();
      karts.add(id, id - 10, "Kart", 90 + id);
      event.addKart(id);
    }
  }
  // Adds competitors with the given names; returns their ids.
  std::vector<int32_t> addCompetitors(const std::vector<std::string>& names) {
    std::vector<int32_t> ids;
    for (const std::string& name : names) ids.push_back(event.addCompetitor(name)->id);
    return ids;
  }
  TEventCompetitor& byId(int32_t id) { return *event.findCompetitor(id); }
};

// One kart's passings in a scripted heat: the transponder and the lap times
// it drives (its first passing opens the heat 1 s after the start).
struct ScriptedKart {
  int32_t transponderId;
  int32_t kartId;
  int32_t competitorId;
  std::vector<int32_t> lapsMs;
};

// A live session built from the karts' passings, as the decoder would
// report them, in time order.
class ScriptedHeat {
 public:
  ScriptedHeat(FakeKarts& karts, const std::vector<ScriptedKart>& script, int32_t lapLimit)
      : session_(nullptr, &karts, 1000, 0, nullptr, 2, pilots(script), lapLimit, kNoTimeLimit, 1,
                 &lock_, nullptr, clock_.clock()) {
    struct Passing {
      uint64_t ts;
      int32_t transponder;
    };
    std::vector<Passing> passings;
    const uint64_t start = static_cast<uint64_t>(clock_.now) * 1000u + 1000u;
    for (const ScriptedKart& k : script) {
      uint64_t ts = start + static_cast<uint64_t>(k.transponderId);  // distinct first crossings
      passings.push_back({ts, k.transponderId});
      for (const int32_t lap : k.lapsMs) {
        ts += static_cast<uint64_t>(lap);
        passings.push_back({ts, k.transponderId});
      }
    }
    std::sort(passings.begin(), passings.end(),
              [](const Passing& a, const Passing& b) { return a.ts < b.ts; });
    for (const Passing& p : passings) session_.processHit(p.transponder, p.ts, 0);
  }
  TSession& session() { return session_; }

 private:
  static std::vector<std::string> pilots(const std::vector<ScriptedKart>& script) {
    std::vector<std::string> texts;
    for (const ScriptedKart& k : script) {
      texts.push_back(std::to_string(k.competitorId) + ";" + std::to_string(k.kartId) + ";-1:P" +
                      std::to_string(k.competitorId));
    }
    return texts;
  }

  FakeClock clock_;
  std::recursive_mutex lock_;
  TSession session_;
};

}  // namespace zz::test
