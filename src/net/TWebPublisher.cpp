#include "net/TWebPublisher.h"

#include <algorithm>
#include <memory>

#include "net/TWebServer.h"
#include "timing/TParticipant.h"
#include "timing/TSession.h"
#include "timing/TStandingsRow.h"

namespace zz {

TWebPublisher::TWebPublisher(std::recursive_mutex* sessionLock, TWebServer& server, Sources sources)
    : sessionLock_(sessionLock), server_(server), sources_(std::move(sources)) {}

TWebState TWebPublisher::capture(TSession* session) {
  TWebState state;
  state.resultsMode = sources_.resultsMode ? (sources_.resultsMode() == 1 ? 1 : 0) : 0;
  if (session != nullptr) {
    std::unique_lock<std::recursive_mutex> guard;
    if (sessionLock_ != nullptr) guard = std::unique_lock<std::recursive_mutex>(*sessionLock_);
    state.heatNumber = session->sessionNumber();
    const bool running = session->isRunning() != 0;
    if (running) {
      state.phase = sources_.paused && sources_.paused() ? TWebState::Phase::kPaused : TWebState::Phase::kRunning;
    } else {
      state.phase = sources_.finishing && sources_.finishing(session) ? TWebState::Phase::kFinishing
                                                                      : TWebState::Phase::kFinished;
    }
    state.elapsedSeconds = session->elapsedSeconds();
    if (session->timeLimit() != kNoTimeLimit) state.timeLimitSeconds = session->timeLimit();
    if (session->lapLimit() != kNoLapLimit && running) {
      // A kart that has not crossed yet still has the limit to go.
      state.lapsToGo = std::min(std::max(0, session->lapsToGo(0)), session->lapLimit());
    }
    const int32_t heatBest = session->bestLap();
    const int32_t count = session->participantCount();
    uint64_t lastPassing = 0;
    for (int32_t i = 0; i < count; ++i) {
      const TParticipant* p = session->participantAt(i, state.resultsMode);
      if (p == nullptr) continue;
      const std::array<std::string, TStandingsRow::kColumnCount> cells =
          TStandingsRow::cells(*p, i, state.resultsMode, session->decimals(), 0);
      TWebState::Row row;
      row.place = i + 1;
      row.kartNumber = p->kartNumber();
      row.kart = cells[TStandingsRow::kNumber];
      row.pilot = cells[TStandingsRow::kPilot];
      row.laps = p->lapCount();
      row.lastLap = p->lastLap() > 0 ? cells[TStandingsRow::kLastLap] : std::string();
      row.bestLap = p->bestLap() > 0 ? cells[TStandingsRow::kBestLap] : std::string();
      row.gap = cells[TStandingsRow::kGap];
      row.heatBest = p->bestLap() > 0 && p->bestLap() == heatBest;
      row.finished = p->finished() != 0;
      row.transponderId = p->transponderId();
      state.standings.push_back(std::move(row));
      state.passings += p->hitCount();
      if (p->hitCount() > 0) {
        const uint64_t last = p->hitTimestamp(p->hitCount() - 1);
        if (last >= lastPassing) {
          lastPassing = last;
          state.passedTransponder = p->transponderId();
        }
      }
    }
  }
  if (sources_.bestOfDay) {
    std::vector<TTopTodayItem> items = sources_.bestOfDay();
    // A filled table ends with the record's row, empty while there is none.
    if (!items.empty()) {
      const TTopTodayItem& r = items.back();
      if (r.lapTime > 0) state.record = TWebState::BestLap{0, r.kartNumber, r.pilotName, r.lapTimeText, r.recordDate};
      items.pop_back();
    }
    for (const TTopTodayItem& item : items) {
      state.bestOfDay.push_back(TWebState::BestLap{item.place, item.kartNumber, item.pilotName, item.lapTimeText, {}});
    }
    // The table may be grouped by heat; the page lists the fastest first.
    std::stable_sort(state.bestOfDay.begin(), state.bestOfDay.end(),
                     [](const TWebState::BestLap& a, const TWebState::BestLap& b) { return a.place < b.place; });
  }
  return state;
}

void TWebPublisher::publishNow() {
  TWebState state = capture(sources_.displayedSession ? sources_.displayedSession() : nullptr);
  state.sequence = ++sequence_;
  server_.publish(std::make_shared<const std::string>(state.toJson()));
  lastPublished_ = std::chrono::steady_clock::now();
}

void TWebPublisher::heatStarted(TSession& /*session*/, int32_t /*number*/) { publishNow(); }
void TWebPublisher::heatFinished(TSession& /*session*/) { publishNow(); }
void TWebPublisher::heatClosed() { publishNow(); }
void TWebPublisher::standingsChanged() { publishNow(); }
void TWebPublisher::clockTicked(int32_t /*seconds*/) { publishNow(); }
void TWebPublisher::pauseChanged(bool /*paused*/) { publishNow(); }

void TWebPublisher::secondTicked(int64_t /*nowSeconds*/) {
  if (std::chrono::steady_clock::now() - lastPublished_ >= std::chrono::milliseconds(900)) publishNow();
}

}  // namespace zz
