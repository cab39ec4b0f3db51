#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/TSerialPort.h"
#include "platform/TTcpConnection.h"
#include "platform/TTcpListener.h"
#include "platform/TWorkerThread.h"
#include "scoreboard/RMonitorRecords.h"
#include "scoreboard/TBoardLineAssembler.h"
#include "scoreboard/TBoardQueue.h"
#include "scoreboard/TCompetitor.h"
#include "timing/IRaceFeed.h"

namespace zz {

class TMessageTarget;

// The scoreboard link: one worker thread with three jobs.
//  - It plays the wireless module of a board on the board port (a serial
//    port, 8N2): it answers the board's "AT+CIPSEND" send requests and
//    hands it queued command packets wrapped as received network data
//    ("\r\n+IPD,0,<n>:"), once the board has reported its type. What goes
//    to the port goes whole: a write the port does not take at once keeps
//    its tail, which is finished first at the next turns, so a board never
//    sees a frame cut short. A port that fails (a USB adapter pulled out)
//    or cannot be opened is tried again every Timing::boardRetry.
//  - It serves the RMonitor timing feed to up to 32 TCP clients and, as
//    plain text, on the board port. It is the session's race feed.
//  - It posts the board's replies and the board port's state to the main
//    window as message 0x8007.
//
// The feed through a heat, and who calls what:
//   startFeed   — the heat starts (main window / heat controller). The feed
//                 is running: "$F" with "Green " every second.
//   finishFeed  — at the finish. The feed keeps taking competitors and
//                 passings (every kart's finishing crossing) and sends "$F"
//                 with "Finish" from now on.
//   stopFeed    — when the heat closes: every kart has finished, or the
//                 close time-out ran out, or the next heat starts (a
//                 startFeed also closes the heat before it). Passings
//                 already reported still go out; after them the feed is
//                 silent until the next startFeed.
// A client that connects while a heat is running or finishing gets, on its
// own, the whole picture at once: "$I", "$B", "$F", every "$A", then every
// place ("$G", "$H"); never "$J", which clients count as passings.
//
// Threads: the setters and feed operations are called from the main window
// (UI thread) and, for the race feed, from the decoder link thread under the
// session lock; they only queue and return. Sockets and the board port are
// opened, used and closed on the link thread alone.
class TScoreboardExchangeThread : public TWorkerThread, public IRaceFeed {
 public:
  static constexpr uint16_t kFeedPort = 59999;
  static constexpr size_t kMaxClients = 32;
  static constexpr int kListenBacklog = 16;
  static constexpr size_t kMaxCompetitors = 512;
  static constexpr size_t kPassingRing = 512;        // holds kPassingRing - 1 unread passings
  static constexpr size_t kBoardReadChunk = 128;     // board port bytes read per turn at most
  static constexpr size_t kMaxFramedPacket = 4096;   // a queued packet with its frame header
  static constexpr size_t kClientBacklogLimit = 256 * 1024;  // unsent bytes before a client is dropped
  static constexpr int kBoardStopBits = 2;
  // Plain-text records waiting for a slow board port, at most (or two
  // seconds of the port's speed when that is more); a record that does not
  // fit is dropped whole.
  static constexpr size_t kBoardTextBacklog = 2048;
  // Writes to the board port follow its speed, with at most this much at
  // once (or kBoardMinBurst bytes, when more).
  static constexpr double kBoardBurstSeconds = 0.04;
  static constexpr double kBoardMinBurst = 32;
  static constexpr int32_t kMaxTimeToGo = 359999;    // 99:59:59
  static constexpr int32_t kTimeLimitCapAbove = 356400;  // a longer time limit is shown as kMaxTimeToGo
  static constexpr const char* kFrameFormat = "\r\n+IPD,0,%d:";
  static constexpr std::string_view kSendPrompt = "\r\nOK\r\n> ";

  // Board replies, as they start.
  static constexpr std::string_view kSendRequest = "AT+CIPSEND";
  static constexpr std::string_view kBoardPrefix = "SCOREBOARD:";
  static constexpr std::string_view kStartAckPrefix = "SCOREBOARD:ACKSTART";
  static constexpr std::string_view kAckPrefix = "SCOREBOARD:ACK:";

  // Message 0x8007: wParam kinds.
  static constexpr uintptr_t kBoardType = 0;      // lParam: the type the board reported
  static constexpr uintptr_t kBoardAck = 1;       // lParam: the acknowledged sequence number
  static constexpr uintptr_t kBoardStartAck = 2;  // lParam: kBoardStartDelayMs
  // (5 is the plug-in's board address.)
  // lParam: a TBoardPortState. Posted when the state changes.
  static constexpr uintptr_t kBoardPortChanged = 6;
  static constexpr intptr_t kBoardStartDelayMs = 7000;

  // The board port as the status panel shows it (lParam of
  // kBoardPortChanged, and boardPortState()).
  enum TBoardPortState : intptr_t {
    kPortNone = 0,     // no port is set (blank board_port): nothing to show
    kPortOpen = 1,     // open
    kPortFailed = 2,   // set but cannot be opened, or failed: tried again every boardRetry
  };

  // The charset of names on TCP 59999 (preference rmonitor_charset). The
  // board port is always cp1251: the boards' font is.
  enum class TFeedCharset { kCp1251, kUtf8 };
  static constexpr const char* kFeedCharsetPreference = "rmonitor_charset";
  static constexpr const char* kFeedCharsetCp1251 = "cp1251";
  static constexpr const char* kFeedCharsetUtf8 = "utf8";
  // The preference's text: "cp1251" (and empty, the default) or "utf8"
  // ("utf-8" too, any case); nothing for other texts.
  static std::optional<TFeedCharset> parseFeedCharset(const std::string& text);

  // Feed orderings (the main window's results mode).
  static constexpr int32_t kBestLapOrder = 0;
  static constexpr int32_t kRaceOrder = 1;

  struct Timing {
    std::chrono::microseconds cycleSleep{20000};
    // Passings turned into records per turn. One keeps the board port's
    // plain-text feed paced at about 50 passings a second.
    int passingsPerCycle = 1;
    // A board port that is set but not open is tried again this often.
    std::chrono::milliseconds boardRetry{3000};
  };

  // "Now" as Unix milliseconds; the time of day in "$I" and "$F" and the
  // second that paces "$F". Tests hand in a fixed one.
  using TWallClockMs = std::function<int64_t()>;

  // `window` (may be null) receives message 0x8007 and must outlive the
  // thread. feedPort 0 lets the system choose (tests).
  explicit TScoreboardExchangeThread(TMessageTarget* window, uint16_t feedPort = kFeedPort,
                                     TWallClockMs clock = TWallClockMs());
  // Stops and joins the thread.
  ~TScoreboardExchangeThread() override;

  // Before start().
  void setTiming(const Timing& timing) { timing_ = timing; }
  // Before start(): feed clients served at once, at most kMaxClients (the
  // program's share of file handles may allow fewer); one more is closed.
  void setFeedClientLimit(size_t limit) { feedClientLimit_ = std::min(limit, kMaxClients); }

  // Any thread: the port setting and speed the next (re)opening uses
  // (board_port, board_baudrate; a blank port opens nothing), and
  // use_darktr ("$SR" and "$SP" after "$G" and "$H").
  void setBoardPort(const std::string& portName, const std::string& baudRate);
  void setDarktr(bool on) { darktr_.store(on); }
  // Any thread: the charset of the TCP feed from the next record on. The
  // main window passes the preference at start-up and after a settings save.
  void setFeedCharset(TFeedCharset charset) { feedCharset_.store(charset); }
  TFeedCharset feedCharset() const { return feedCharset_.load(); }

  // --- The feed; main window ------------------------------------------------
  // A session started: forgets every competitor and passing (this closes a
  // heat still finishing), stores the values (a time limit above
  // kTimeLimitCapAbove becomes kMaxTimeToGo), refreshes the feed with the
  // seconds since startTime (Unix s) and makes it run.
  void startFeed(int32_t sessionNumber, int64_t startTime, int32_t order, int32_t timeToGo,
                 int32_t lapsToGo);
  // Sets the ordering, re-sorts, and sends the whole picture to everyone at
  // the next turn ("$I", "$B", "$F", every "$A" and place, no "$J": a
  // refresh is no passing). Passings still waiting go out after it.
  // raceTime: elapsed seconds of the displayed session (0 when none).
  void refreshFeed(int32_t raceTime, int32_t order);
  // Once per second while a session is shown; timeToGo is capped at
  // kMaxTimeToGo.
  void setFeedClock(int32_t raceTime, int32_t timeToGo, int32_t lapsToGo);
  // At the finish: the feed keeps taking competitors and passings, and "$F"
  // carries the finish flag from now on. Nothing when the feed is not
  // running.
  void finishFeed();
  // When the heat closes (every kart finished, or the next start): the feed
  // takes nothing more; what was reported before still goes out, then the
  // feed is silent.
  void stopFeed();
  // Send "$I" at the next turn.
  void requestInit() { sendInit_.store(true); }
  // Close the board port and open it again with the current settings at
  // the next turn; the board must report its type again.
  void requestReopen() { reopenPort_.store(true); }

  // --- The board route; main window ------------------------------------------
  // Queues one command packet for the board port. A standings packet
  // ("SCOREBOARD:0,...") replaces one still waiting: the board needs only
  // the newest. Returns 0, or -1 when no board has reported its type yet,
  // the packet is empty or with its frame longer than kMaxFramedPacket, or
  // the queue is full.
  int enqueue(const uint8_t* bytes, size_t length);
  int enqueue(std::string_view bytes) {
    return enqueue(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }

  // --- The race feed; decoder link thread, under the session lock ------------
  // Only while the feed runs or finishes. A competitor beyond
  // kMaxCompetitors is not taken (its passings change nothing). "$A" goes
  // out at the next turn. A competitor without a kart number (registration
  // or number empty or "0": a transponder in no kart record) is named by its
  // transponder ("TR000123", number "TR123").
  void registerCompetitor(const std::string& registration, const std::string& number,
                          int32_t transponderId, const std::string& firstName,
                          const std::string& lastName, const std::string& nationality,
                          uint32_t sinceStartMs) override;
  // Only while the feed runs or finishes, and for a registered transponder.
  void reportPassing(int32_t transponderId, int64_t lastLapMs, int64_t sinceStartMs,
                     int32_t lapCount) override;

  // --- State; any thread -------------------------------------------------------
  // The feed's listening port: 0 before the thread opened it, -1 when it
  // could not be bound (the feed then has no clients).
  int feedPort() const { return feedPort_.load(); }
  int clientCount() const { return clientCount_.load(); }
  bool boardPortOpen() const { return boardPortOpen_.load(); }
  TBoardPortState boardPortState() const { return boardPortState_.load(); }
  bool boardIdentified() const { return boardIdentified_.load(); }
  // Running or finishing.
  bool feedActive() const { return phase_.load() != Phase::kIdle; }
  bool feedFinishing() const { return phase_.load() == Phase::kFinishing; }
  // Bytes for the board port not yet taken by it (a frame's tail and the
  // records behind it).
  size_t boardBacklog() const { return boardBacklog_.load(); }
  // Whole records dropped because the board port could not keep up.
  uint64_t boardRecordsDropped() const { return boardRecordsDropped_.load(); }
  // Completed loop turns.
  uint64_t cycles() const { return cycles_.load(); }
  size_t waitingPassings() const;
  size_t waitingPackets() const;
  // Records built but not yet sent ("$A" of new competitors), in bytes.
  size_t waitingRecordBytes() const;
  int32_t competitorCount() const;

  // --- Stepping by hand; only while the thread is not started ------------------
  // The thread's body is openLinks(), runCycle() with a pause between turns
  // until stopped, closeLinks(). Tests and benchmarks may run the same steps
  // on their own thread instead of start().
  void openLinks();
  void runCycle();
  void closeLinks();

 protected:
  void execute() override;

 private:
  // One place in an ordering: the entry and copies of what the ordering is
  // about (race: 0, low 32 bits of totalTime, laps; best: bestLap, 0, 0).
  struct Slot {
    int32_t entry = -1;  // index into competitors_, -1 = none
    uint32_t a = 0, b = 0, c = 0;
    bool operator==(const Slot&) const = default;
  };
  struct FeedClient {
    TTcpConnection connection;
    std::string backlog;  // bytes the socket did not take yet
  };
  enum class Phase { kIdle, kRunning, kFinishing };
  // Records as they go to the clients and to the board port: the same but
  // for the flag of "$F". UTF-8; converted as they go out.
  struct Records {
    std::string feed;
    std::string board;
    void add(const std::string& both) {
      feed += both;
      board += both;
    }
    bool empty() const { return feed.empty() && board.empty(); }
  };

  int64_t nowMs() const;
  // Caller holds lock_.
  void clearFeedLocked();
  void sortLocked();
  void appendPositionRecordsLocked(const TCompetitor& c, bool race, std::string& out) const;
  void addFlagLocked(int64_t nowMs, Records& out) const;
  // "$I", "$B", "$F", every "$A", every place: what a refresh and a new
  // client get.
  Records pictureLocked(int64_t nowMs) const;

  void openBoardPort();
  void retryBoardPort();
  void boardPortFailed();
  void setBoardPortState(TBoardPortState state);
  void acceptClient();
  void serviceClients();
  void readBoardPort();
  void handleBoardLine(std::string_view line);
  void sendQueuedPacket();
  void sendFlagWhenSecondChanged(int64_t nowMs);
  void sendPassings();
  void sendFullRefresh();
  // Sends one or more whole records to every client and the board port.
  void emitRecords(const Records& records);
  std::string forClients(const std::string& utf8) const;
  void sendToClient(FeedClient& client, std::string_view bytes);
  void dropClient(FeedClient& client);
  void dropLaggingClient(FeedClient& client);
  // Queues plain text for the board port, dropped whole when the text
  // backlog is full.
  void writeBoardText(std::string_view bytes);
  // Writes what the board port takes without waiting: the unit in progress
  // first, then the send prompt, a frame, the text. Whole units only.
  void flushBoard();
  // Bytes the line has carried since the last write, as a credit.
  size_t boardAllowance();
  void updateBoardBacklog();
  void post(uintptr_t kind, intptr_t value);

  TMessageTarget* const window_;  // may be null
  const uint16_t requestedPort_;
  const TWallClockMs clock_;
  Timing timing_;

  // Guards the competitors, both orderings and what was last sent of them,
  // the passing ring, the packet queue, the pending records, the feed
  // values and the board port settings.
  mutable std::mutex lock_;
  std::vector<TCompetitor> competitors_;  // kMaxCompetitors entries
  int32_t competitorCount_ = 0;           // entries in use
  std::vector<Slot> raceSlots_, bestSlots_;  // kMaxCompetitors each
  std::vector<Slot> raceSent_, bestSent_;    // the slots as last sent
  std::array<int32_t, kPassingRing> ring_{};  // entry indexes of passings to send
  uint64_t ringRead_ = 0, ringWrite_ = 0;     // ring_[n % kPassingRing]
  TBoardQueue queue_;
  std::string pendingRecords_;  // "$A" of new competitors, sent first at the next turn
  int32_t order_ = kRaceOrder;
  int32_t sessionNumber_ = 0;
  int64_t startTime_ = 0;       // Unix s of the session's start
  int32_t raceTime_ = 0;        // elapsed seconds
  int32_t timeToGo_ = 0;        // seconds, at most kMaxTimeToGo
  int32_t lapsToGo_ = 0;
  std::string portName_;        // board_port; blank opens nothing
  std::string baudRate_ = "9600";
  TFeedFlag flag_ = TFeedFlag::kNone;  // of the heat the feed shows

  std::atomic<bool> sendInit_{true};
  std::atomic<bool> fullRefresh_{false};
  std::atomic<bool> reopenPort_{false};
  std::atomic<Phase> phase_{Phase::kIdle};
  std::atomic<bool> darktr_{false};
  std::atomic<TFeedCharset> feedCharset_{TFeedCharset::kCp1251};
  std::atomic<bool> boardIdentified_{false};
  std::atomic<bool> boardPortOpen_{false};
  std::atomic<TBoardPortState> boardPortState_{kPortNone};
  std::atomic<size_t> boardBacklog_{0};
  std::atomic<uint64_t> boardRecordsDropped_{0};
  std::atomic<int> feedPort_{0};
  std::atomic<int> clientCount_{0};
  std::atomic<uint64_t> cycles_{0};

  size_t feedClientLimit_ = kMaxClients;  // set before start()

  // Link thread only.
  TTcpListener listener_;
  std::array<FeedClient, kMaxClients> clients_;
  TSerialPort boardPort_;
  TBoardLineAssembler lineAssembler_;
  int64_t lastFlagSecond_ = -1;  // Unix second of the last "$F"
  std::chrono::steady_clock::time_point nextBoardRetry_{};  // while the port is not open
  // Board port output, whole units: the one being written and its offset,
  // the send prompt owed, one frame, then plain-text records.
  std::string boardUnit_;
  size_t boardUnitSent_ = 0;
  bool promptOwed_ = false;
  bool boardFrameLast_ = false;  // the last unit begun was a frame
  std::deque<std::string> boardText_;  // one record each
  size_t boardTextBytes_ = 0;
  size_t boardTextLimit_ = kBoardTextBacklog;
  double boardBytesPerSecond_ = 0;  // the port's speed; 0 = unknown, not paced
  double boardCredit_ = 0;          // bytes the line may take now
  std::chrono::steady_clock::time_point boardCreditAt_{};
};

}  // namespace zz
