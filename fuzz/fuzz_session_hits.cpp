// Passings with any timestamp straight into a session, past the record
// processor's plausibility check: a decoder clock can be wrong in ways that
// check lets through, and every lap, gap and time text must still be
// computed without overflow. After a first byte (null session, minimum
// lap), each 10-byte step is one passing, a finish or a standings read; the
// session is stored into a database that keeps the laps, and a heat is
// rebuilt from them at the end.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/KartTypes.h"
#include "timing/IKartLookup.h"
#include "timing/ISessionDatabase.h"
#include "timing/TParticipant.h"
#include "timing/TSession.h"
#include "timing/TStandingsRow.h"

namespace {

// Stops the fuzzer with a crash report when an invariant breaks.
void require(bool condition) {
  if (!condition) __builtin_trap();
}

// The PC clock of every session here: the heat starts at this Unix second.
constexpr int64_t kStartSeconds = 1'700'000'000;

// Keeps the stored laps, the way the database provider reads them back.
class StoreOfLaps : public zz::ISessionDatabase {
 public:
  std::vector<zz::TStoredLap> laps;

  int32_t reserveSessionId() override { return 1; }
  void storeSessionRow(const zz::TSessionRow&) override {}
  void storeLap(const zz::TLapRow& lap) override {
    laps.push_back({lap.kartId, lap.transponderId, lap.lapNumber, lap.lapTimeMs,
                    lap.hitTimestampMs, lap.pilotName});
  }
  int updateClientBestLap(int32_t, int32_t) override { return 0; }
  int deleteSession(int32_t) override { return 0; }
  int32_t loadSessionLaps(int32_t sessionId) override { return sessionId; }
  int64_t getSessionStart(int32_t) override { return kStartSeconds; }
  int64_t getSessionEnd(int32_t) override { return kStartSeconds + 3600; }
  int getSessionLap(int32_t row, int32_t, zz::TStoredLap& out) override {
    if (row < 0 || static_cast<size_t>(row) >= laps.size()) return -1;
    out = laps[static_cast<size_t>(row)];
    return 0;
  }
  int setSessionPilotName(int32_t, int32_t, int32_t, const std::string&) override { return 0; }
};

// Transponders 1 and 2 are in kart records, every other one is not.
class TwoKarts : public zz::IKartLookup {
 public:
  int32_t findKartByTransponder(int32_t transponderId) override {
    return transponderId == 1 || transponderId == 2 ? transponderId : -1;
  }
  zz::TKart getKartById(int32_t id) override {
    if (id == 1 || id == 2) return zz::TKart{id, id * 10, "Sodi", id, 0.f};
    return zz::placeholderKart();
  }
};

// Every figure and text of every participant, in both orders.
void readStandings(const zz::TSession& session) {
  for (int32_t order = 0; order < 2; ++order) {
    for (int32_t i = 0; i < session.participantCount(); ++i) {
      const zz::TParticipant* p = session.participantAt(i, order);
      require(p != nullptr);
      require(p->elapsedMs() >= 0 && p->bestLap() >= 0 && p->gapToLeaderMs() >= 0);
      for (int32_t lap = 0; lap < p->lapCount(); ++lap) require(p->lapTime(lap) >= 0);
      // Passings ascend; only without a minimum lap may two be equal.
      for (int32_t hit = 1; hit < p->hitCount(); ++hit) {
        const uint64_t earlier = p->hitTimestamp(hit - 1);
        const uint64_t later = p->hitTimestamp(hit);
        require(earlier < later || (session.minLapMs() == 0 && earlier == later));
      }
      zz::TStandingsRow::cells(*p, i, order, 2 + order, order);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  StoreOfLaps store;
  TwoKarts karts;
  const int32_t nullSession = data[0] & 1;
  const int32_t minLapMs = (data[0] & 2) != 0 ? 0 : 2000;
  {
    zz::TSession session(&store, &karts, minLapMs, nullSession, nullptr, 2, {}, zz::kNoLapLimit,
                         zz::kNoTimeLimit, 1, nullptr, nullptr,
                         [] { return kStartSeconds; });
    constexpr size_t kStep = 10;
    for (size_t at = 1; at + kStep <= size; at += kStep) {
      const uint8_t op = data[at];
      uint64_t timestampMs = 0;
      std::memcpy(&timestampMs, data + at + 1, sizeof timestampMs);
      // Half the steps land near the heat, where laps are formed; the rest
      // anywhere a 64-bit clock can say.
      if ((op & 0x80) != 0) timestampMs = kStartSeconds * 1000 + (timestampMs % 10'000'000);
      const int32_t loop = data[at + 9] & 1;
      switch (op & 0x0F) {
        case 0x0E:
          session.limitFinalPassings();
          session.finish();
          break;
        case 0x0F:
          readStandings(session);
          break;
        case 0x0D:
          session.processHit(zz::kStartSignalTransponder, timestampMs, loop);
          break;
        default:
          session.processHit(op & 0x07, timestampMs, loop);
          break;
      }
    }
    session.finish();
    readStandings(session);
  }
  // The stored laps rebuilt into a heat, as the session history does.
  zz::TSession rebuilt(&store, &karts, 0, 0, nullptr, 3, {}, zz::kNoLapLimit, zz::kNoTimeLimit, 1,
                       nullptr, nullptr, [] { return kStartSeconds; });
  rebuilt.loadFromDatabase(1);
  readStandings(rebuilt);
  return 0;
}
