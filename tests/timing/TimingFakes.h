/*
 * Recording fakes for the session model's collaborators. FakeDatabase adds each call's name to
 * calls and keeps every row, lap, best lap, deletion and rename handed to it. It also serves a
 * single stored session that tests fill in through the stored* fields. FakeKarts searches a plain
 * list of karts, FakeRaceFeed turns each feed call into a text line, and FakeHitQueue keeps queued
 * hits and counts clears. FakeClock hands out a clock that reads its now field live, and with
 * holdWrites set FakeDatabase delays whenStored callbacks until storeHeldWrites runs them.
 */
#pragma once

// Small recording stand-ins for the collaborators of the session model.

#include <cstdint>
#include <map>
#include <functional>
#include <string>
#include <vector>

#include "timing/IHitQueue.h"
#include "timing/IKartLookup.h"
#include "timing/IRaceFeed.h"
#include "timing/ISessionDatabase.h"
#include "timing/TSession.h"
#include "timing/UnixClock.h"

namespace zz::test {

// A settable "now" in Unix seconds.
struct FakeClock {
  int64_t now = 1700000000;
  TUnixClock clock() {
    // The lambda captures this, not the value, so every copy of the clock sees later assignments
    // to now; the FakeClock must outlive each clock it hands out.
    return [this] { return now; };
  }
};

class FakeDatabase : public ISessionDatabase {
 public:
  // Next id for reserveSessionId, which returns it and then adds one, so the first two sessions
  // get 100 and 101.
  int32_t nextId = 100;

  std::vector<TSessionRow> rows;  // every session row handed over, in order
  std::vector<TLapRow> laps;      // every lap handed over, in order
  std::vector<std::pair<int32_t, int32_t>> clientBestLaps;  // client id, best lap
  std::vector<int32_t> deleted;
  struct PilotRename {
    int32_t sessionId, kartId, transponderId;
    std::string name;
    // The defaulted equality lets tests compare renames with expected PilotRename values directly.
    bool operator==(const PilotRename&) const = default;
  };
  std::vector<PilotRename> renames;
  // Every call by name, in order.
  std::vector<std::string> calls;

  // The store read by loadFromDatabase.
  int32_t storedSessionId = -1;
  int64_t storedStart = 0;
  int64_t storedEnd = 0;
  std::vector<TStoredLap> storedSessionLaps;

  int32_t reserveSessionId() override {
    calls.push_back("reserveSessionId");
    return nextId++;
  }
  void storeSessionRow(const TSessionRow& row) override {
    calls.push_back("storeSessionRow");
    rows.push_back(row);
  }
  void storeLap(const TLapRow& lap) override {
    calls.push_back("storeLap");
    laps.push_back(lap);
  }
  // The update is recorded and always reports 0.
  int updateClientBestLap(int32_t clientId, int32_t bestLapMs) override {
    calls.push_back("updateClientBestLap");
    clientBestLaps.emplace_back(clientId, bestLapMs);
    return 0;
  }
  int deleteSession(int32_t sessionId) override {
    calls.push_back("deleteSession");
    deleted.push_back(sessionId);
    return 0;
  }
  // Hands back the session id itself only when it equals storedSessionId; any other id gives -1.
  int32_t loadSessionLaps(int32_t sessionId) override {
    calls.push_back("loadSessionLaps");
    return sessionId == storedSessionId ? sessionId : -1;
  }
  // Neither getter checks the id or adds to calls; both return the stored values, 0 unless a test
  // sets them.
  int64_t getSessionStart(int32_t) override { return storedStart; }
  int64_t getSessionEnd(int32_t) override { return storedEnd; }
  int getSessionLap(int32_t row, int32_t sessionId, TStoredLap& out) override {
    // Another session or a row outside storedSessionLaps gives -1 and leaves out untouched;
    // otherwise the row is copied into out and 0 returned.
    if (sessionId != storedSessionId || row < 0 ||
        static_cast<size_t>(row) >= storedSessionLaps.size()) {
      return -1;
    }
    out = storedSessionLaps[static_cast<size_t>(row)];
    return 0;
  }
  // holdWrites: the writes wait, as in a writer whose database is away;
  // storeHeldWrites() then stores them.
  bool holdWrites = false;
  std::vector<std::function<void()>> whenStoredCalls;
  // Without holdWrites the callback runs at once, inside this call; with it the callback waits in
  // whenStoredCalls.
  void whenStored(std::function<void()> done) override {
    if (holdWrites) {
      whenStoredCalls.push_back(std::move(done));
    } else {
      done();
    }
  }
  // Runs the held callbacks in the order they were queued, then empties the list.
  void storeHeldWrites() {
    for (auto& done : whenStoredCalls) done();
    whenStoredCalls.clear();
  }
  int setSessionPilotName(int32_t sessionId, int32_t kartId, int32_t transponderId,
                          const std::string& name) override {
    calls.push_back("setSessionPilotName");
    renames.push_back(PilotRename{sessionId, kartId, transponderId, name});
    return 0;
  }
};

class FakeKarts : public IKartLookup {
 public:
  std::vector<TKart> karts;
  void add(int32_t id, int32_t number, const std::string& name, int32_t transponderId) {
    karts.push_back(TKart{id, number, name, transponderId, 0.f});
  }
  // The first kart added with this transponder wins; -1 when none matches.
  int32_t findKartByTransponder(int32_t transponderId) override {
    for (const TKart& k : karts) {
      if (k.transponderId == transponderId) return k.id;
    }
    return -1;
  }
  // An unknown id yields whatever placeholderKart() returns.
  TKart getKartById(int32_t id) override {
    for (const TKart& k : karts) {
      if (k.id == id) return k;
    }
    return placeholderKart();
  }
};

// Records the feed as readable lines, in order.
class FakeRaceFeed : public IRaceFeed {
 public:
  std::vector<std::string> lines;
  void registerCompetitor(const std::string& registration, const std::string& number,
                          int32_t transponderId, const std::string& firstName,
                          const std::string& lastName, const std::string& className,
                          uint32_t sinceStartMs) override {
    // Fields are joined by "|" after "A ", e.g. ("R","7",1001,"F","L","C",0) gives "A
    // R|7|1001|F|L|C|0".
    lines.push_back("A " + registration + "|" + number + "|" + std::to_string(transponderId) +
                    "|" + firstName + "|" + lastName + "|" + className + "|" +
                    std::to_string(sinceStartMs));
  }
  void reportPassing(int32_t transponderId, int64_t lastLapMs, int64_t sinceStartMs,
                     int32_t lapCount) override {
    // E.g. reportPassing(1001, 45000, 90000, 2) records "P 1001|45000|90000|2".
    lines.push_back("P " + std::to_string(transponderId) + "|" + std::to_string(lastLapMs) +
                    "|" + std::to_string(sinceStartMs) + "|" + std::to_string(lapCount));
  }
};

class FakeHitQueue : public IHitQueue {
 public:
  std::vector<THitDataItem> hits;
  int clears = 0;
  void queueHit(const THitDataItem& hit) override { hits.push_back(hit); }
  // Counts every call, even when there were no hits to clear.
  void clearHits() override {
    ++clears;
    hits.clear();
  }
};

}  // namespace zz::test
