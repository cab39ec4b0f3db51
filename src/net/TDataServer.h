#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "control/IRaceObserver.h"
#include "platform/TTcpConnection.h"
#include "platform/TTcpListener.h"
#include "platform/TWorkerThread.h"

namespace zz {

class IKartLookup;
class TSession;
class TZentorEvent;

// Serves the live state of the track as line text on TCP 1312: the displayed
// session, its running time, the best of the day and, while a race event is
// open, its results and the next planned sessions. Up to 16 clients; what
// they send is read and thrown away. The program's own scoreboard reads it
// through TDataClient.
//
// Threads: every setter is called on the UI (controller) thread and takes
// the server's lock for its own work; the server thread owns the sockets
// and builds and sends the messages. The session is never read by the
// server thread: setSession() copies its rows under the session lock on the
// caller's thread, so a session discarded afterwards is never touched.
// Lock order: the session lock before the server's lock.
//
// As an IRaceObserver it follows the heat's controller by itself; it needs
// setSessionSource() for the calls that carry no session.
class TDataServer : public TWorkerThread, public IRaceObserver {
 public:
  static constexpr uint16_t kPort = 1312;
  static constexpr int kMaxClients = 16;
  static constexpr int kPageSize = 20;           // event results per page
  static constexpr int kPageSeconds = 7;         // a page turn every 7 s
  static constexpr int kPingSeconds = 11;        // keep-alive
  static constexpr int kTopRateCount = 31;       // record + 30 of the day
  static constexpr int kMaxEventResults = 512;
  static constexpr int kMaxPreparationItems = 32;
  // A client that reads nothing is dropped once this much waits for it.
  static constexpr size_t kMaxPendingBytes = 4u << 20;

  struct TTopRateItem {
    int32_t kartNumber = 0;
    std::string name;      // UTF-8
    int32_t result = 0;    // lap time, ms
  };
  struct TEventResultItem {
    int32_t id = -1;       // -1 = empty
    std::string name;      // UTF-8
    int32_t points = 0;
    int32_t penalty = 0;
    int32_t qualTime = 0;
    int32_t bestLap = 0;
    int32_t extraQualTime = 0;
    int32_t qualDiff = 0;
    int32_t runsCount = 0;
  };
  struct TPreparationBlock {
    int32_t runNumber = -1;                      // -1 = none
    std::vector<std::pair<int32_t, std::string>> items;  // kart number, name (UTF-8)
  };

  // sessionLock: the session lock (may be null: no locking, tests only).
  // karts (may be null: kart numbers 0) gives the kart numbers of a race
  // event's karts. Both must outlive the server. port 0: one the system
  // picks (tests); see boundPort().
  TDataServer(std::recursive_mutex* sessionLock, IKartLookup* karts, uint16_t port = kPort);
  ~TDataServer() override;

  // The port listened on once the thread has bound it; 0 before, or when
  // the bind failed (then the thread has ended: the program runs without
  // the data server).
  uint16_t boundPort() const { return boundPort_.load(); }
  // 0 while the thread has not tried to bind yet, the bound port, or -1
  // when the port could not be bound.
  int listenResult() const { return listenResult_.load(); }
  // "Now" in Unix seconds for the page turns and the keep-alive; set before
  // start(). Empty: the system clock.
  void setClock(std::function<int64_t()> clock);
  // Where the observer calls without a session find the displayed session
  // and the results mode. Set before the server is added as an observer.
  void setSessionSource(std::function<TSession*()> displayed, std::function<int32_t()> resultsMode);
  // Clients served at once, at most kMaxClients (the program's share of
  // file handles may allow fewer); one more is closed at once. Before
  // start().
  void setClientLimit(int limit);

  // ---- The operations the main window calls (UI thread) ----
  // Copies the session's number, limits, running time and rows in the given
  // order (0 best lap, 1 race), under the session lock. session may be
  // null (no session). The session must be alive during this call only.
  void setSession(TSession* session, int32_t order);
  // 1 session start, 2 session end, 3 session update, 4 running time.
  void notify(int32_t kind);
  // The open race event (null: none). It is read only by loadPreparation
  // and loadEventResults, on the caller's thread; it must stay alive until
  // it is replaced.
  void setEvent(TZentorEvent* event);
  void setDisplayMode(int32_t mode);
  void loadPreparation(int32_t offset);
  void loadEventResults(int32_t order);
  // The best-of-day table: lockTable(), setTopRate() for each index,
  // setBestDayCount() (which marks it due), unlockTable().
  void lockTable();
  void unlockTable();
  // index 0 the track record, 1-30 the day's best; others are ignored.
  void setTopRate(int32_t index, int32_t kartNumber, const std::string& name, int32_t result);
  void setBestDayCount(int32_t count);

  // ---- IRaceObserver (controller's thread) ----
  void heatStarted(TSession& session, int32_t number) override;
  void heatFinished(TSession& session) override;
  void standingsChanged() override;
  void clockTicked(int32_t seconds) override;
  // An open event's results are ranked again in the new order.
  void resultsModeChanged(int32_t mode) override;

  // How many clients are connected (any thread; for tests and status).
  int clientCount() const { return clientCount_.load(); }

 protected:
  void execute() override;

 private:
  struct TSessionRow {
    int32_t kartNumber = 0;
    std::string name;  // cp1251, ready for the wire
    int32_t bestLap = 0;
    int32_t lastLap = 0;
    int32_t laps = 0;
    int32_t diff = 0;
    int32_t diffQual = 0;
  };
  struct TSessionCopy {
    bool present = false;
    int32_t number = 0;
    int32_t currentLap = 0;
    int32_t lapLimit = 0;     // 0 = unlimited
    int32_t elapsed = 0;      // seconds
    int32_t timeLimit = 0;    // seconds; 2147483647 unlimited
    std::vector<TSessionRow> rows;  // in the chosen order
  };
  struct TClient {
    TTcpConnection connection;
    std::string pending;  // bytes the kernel has not taken yet
  };
  enum Flag { kSessionStart, kSessionEnd, kSessionUpdate, kRuntime, kBestDay,
              kDisplayModeChanged, kPreparation, kEventResults, kFlagCount };

  int64_t now() const;
  void setFlag(Flag flag);
  void acceptClients();
  void readClients();
  void sendToAll(const std::string& message);
  void queueTo(TClient& client, const std::string& message);
  void flush(TClient& client);
  void closeClient(TClient& client);
  // Message builders; the caller holds lock_ where they read shared state.
  std::string sessionUpdateText();
  std::string eventResultsText(bool pageTurn);
  std::string preparationText();
  std::string bestDayText();

  std::recursive_mutex* const sessionLock_;
  IKartLookup* const karts_;
  const uint16_t port_;
  int clientLimit_ = kMaxClients;  // set before start(), read by the server thread
  std::atomic<uint16_t> boundPort_{0};
  std::atomic<int> listenResult_{0};
  std::atomic<int> clientCount_{0};
  std::function<int64_t()> clock_;
  std::function<TSession*()> displayedSession_;
  std::function<int32_t()> resultsMode_;

  // Guards everything below (re-entrant: lockTable() around setTopRate()).
  std::recursive_mutex lock_;
  int32_t displayMode_ = 0;          // 1 while a race event is open
  int32_t order_ = 0;                // results mode of the session rows
  TSessionCopy session_;
  TZentorEvent* event_ = nullptr;    // the open race event, or null
  std::array<bool, kFlagCount> flags_{};
  int32_t bestDayCount_ = 0;
  std::array<TTopRateItem, kTopRateCount> topRates_;
  std::vector<TEventResultItem> eventResults_;
  std::array<TPreparationBlock, 2> preparation_;

  // Server thread only.
  TTcpListener listener_;
  std::array<TClient, kMaxClients> clients_;
  std::vector<uint8_t> receiveBuffer_;
  int32_t pageIndex_ = -1;           // event-results page on the wire
  int64_t nextPageTime_ = 0;         // Unix s of the next page turn, 0 = none
  int64_t lastPing_ = 0;             // Unix s of the last keep-alive
};

}  // namespace zz
