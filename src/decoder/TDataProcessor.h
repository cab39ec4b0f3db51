#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "decoder/TDecoderClock.h"
#include "decoder/TLoggedClockSteps.h"
#include "decoder/TPassingJournal.h"
#include "decoder/TPassingMonitor.h"

namespace zz {

class IPassingStore;
class TMessageTarget;
class TScoreboardPlugin;
class TSessionManager;

// Understands everything the timing hardware sends: the 20-byte binary
// records of the track's own decoders and start lights, the compact passing
// record, AMB text lines and the scoreboards' short texts. Passings become
// hits for the session manager; the transponders table, the daily passing
// log and the decoder's replies (acknowledgements, clock) are kept up to
// date; the main window hears of decoder events through messages 0x8000 and
// 0x8007.
//
// Threads: every operation runs on the decoder link thread, except
// setRemoteNumber and requestTimeSync (any thread) and the setters marked
// "before the link thread starts". The passing callback runs on the main
// window's thread (call-and-wait) while the link thread waits for it.
class TDataProcessor {
 public:
  // --- The binary record, little-endian, 20 bytes ---------------------------
  static constexpr size_t kRecordSize = 20;
  static constexpr uint16_t kRecordMagic = 0x55AA;  // bytes AA 55 at offset 0
  static constexpr uint16_t kRecordEnd = 0xADDE;    // bytes DE AD at offset 18
  static constexpr size_t kOffsetType = 2;
  static constexpr size_t kOffsetId = 4;
  static constexpr size_t kOffsetValue = 6;
  static constexpr size_t kOffsetStatus = 14;
  static constexpr size_t kOffsetFlags = 16;
  static constexpr size_t kOffsetEnd = 18;

  // Record types.
  static constexpr uint16_t kTypePassing = 1;       // decoder → program
  static constexpr uint16_t kTypePassingAck = 2;    // program → decoder
  static constexpr uint16_t kTypeClockRequest = 4;  // decoder → program, also the heartbeat
  static constexpr uint16_t kTypeClock = 5;         // program → decoder
  static constexpr uint16_t kTypeVersion = 6;       // request and answer
  static constexpr uint16_t kTypeCommandAck7 = 7;   // acknowledgements of commands we
  static constexpr uint16_t kTypeCommandAck8 = 8;   // never send; the link drops them
  static constexpr uint16_t kTypeLightBrightness = 9;  // program → decoder, ids 1 and 2

  // --- The compact passing record, little-endian, packed --------------------
  // magic (2), total length (2), kind (1), transponder id (2), timestamp (8),
  // status (2), flags (1).
  static constexpr uint16_t kCompactMagic = 0x54AA;  // bytes AA 54
  static constexpr size_t kCompactPassingSize = 18;
  static constexpr uint8_t kCompactKindPassing = 1;

  // --- Message 0x8000: wParam codes ------------------------------------------
  static constexpr uintptr_t kEventVersion = 1;         // lParam (id << 24) | version
  static constexpr uintptr_t kEventKartsChanged = 2;    // an AMB passing was read
  static constexpr uintptr_t kEventRemoteButton = 3;    // lParam flags (| 0x8000 for value 23)
  static constexpr uintptr_t kEventAmbConnected = 4;    // AMB decoder connected / status line
  static constexpr uintptr_t kEventClockRequest = 5;    // lParam (id << 16) | flags
  static constexpr uintptr_t kEventStartLights = 6;     // lParam (status << 16) | flags
  static constexpr uintptr_t kEventDecoderInfo = 9;     // lParam value >> 32
  // A decoder's clock stepped; lParam the step in ms (its new clock minus
  // its old). Its later passings are moved back onto the old clock.
  static constexpr uintptr_t kEventClockStep = 10;
  static constexpr intptr_t kRemoteAnyRemoteBit = 0x8000;  // set for the value-23 button

  // --- Message 0x8007: wParam kinds for the boards' replies ------------------
  static constexpr uintptr_t kBoardType = 0;      // "SCOREBOARD:%d"
  static constexpr uintptr_t kBoardAck = 1;       // "SCOREBOARD:ACK:%d"
  static constexpr uintptr_t kBoardStartAck = 2;  // "SCOREBOARD:ACKSTART", lParam 7000
  static constexpr intptr_t kBoardStartDelayMs = 7000;

  // --- Message 0x8009 (kMsgStorage): the passing journal's state -----------
  static constexpr uintptr_t kJournalFailed = 1;     // passings are not acknowledged
  static constexpr uintptr_t kJournalRestored = 2;   // the journal is written again

  // Passing timestamps further than this from the PC's clock cannot be
  // real: they are logged and acknowledged but never timed.
  static constexpr int64_t kPlausibleClockSpanMs = 24LL * 3600 * 1000;

  static constexpr size_t kReplyCapacity = 128 * 1024;  // bytes of replies held
  static constexpr size_t kDuplicateRingSize = 512;     // remembers 511 passings

  // --- Where a record came from ----------------------------------------------
  // Each decoder's clock is followed on its own (TDecoderClock), so the link
  // names the source of every record: a decoder's IP address on the
  // network, the serial cable, or nothing known (tools, replays).
  static constexpr uint64_t kSourceUnknown = 0;
  static constexpr uint64_t kSourceSerial = uint64_t{1} << 32;
  static constexpr uint64_t udpSource(uint32_t ip) { return (uint64_t{2} << 32) | ip; }
  // Decoders whose clocks are followed at most; records of further sources
  // are timed as they come.
  static constexpr size_t kMaxDecoderClocks = 64;
  // A passing off its decoder's current clock waits for the decoder's next
  // heartbeat at most this long (heartbeats come every second or two; the
  // window counts a decoder lost after 4 s without one); then it is timed on
  // what is known.
  static constexpr int64_t kHoldLimitMs = 5000;
  // Passings waiting at most; beyond, the oldest is timed at once.
  static constexpr size_t kMaxHeldPassings = 4096;

  // The PC's time as the processor sees it. The wall clock names moments
  // (the daily log, the clock sent to a decoder); intervals and a decoder's
  // offset are measured on a clock that never steps, so an NTP step of the
  // PC's clock is not taken for a step of the decoder's.
  struct PcTime {
    int64_t unixSeconds = 0;
    int32_t milliseconds = 0;  // 0-999 within unixSeconds
    // Local calendar time of the same moment (for the daily log).
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    // The PC's clock that never steps (ms since boot, suspend included);
    // unset for a clock that does not step (replays, tools), which then
    // counts intervals on the wall clock.
    std::optional<int64_t> steadyMs;

    int64_t wallMs() const { return unixSeconds * 1000 + milliseconds; }
    int64_t intervalMs() const { return steadyMs ? *steadyMs : wallMs(); }
  };
  using Clock = std::function<PcTime()>;
  // The PC's real clocks with local time.
  static PcTime systemTime();
  // That moment, with its local calendar time.
  static PcTime pcTimeAt(int64_t unixSeconds, int32_t milliseconds = 0);

  // Run on the main thread before a passing of the own decoders is timed;
  // the main window uses it for the automatic start.
  using PassingCallback = std::function<void(int32_t transponderId, uint64_t timestampMs)>;
  // Asked on the link thread before the callback: false when the callback
  // has nothing to do now, and the link need not wait for the main thread.
  using PassingGate = std::function<bool()>;
  // Receives every hit: returns 0 when a session accepted it. Normally the
  // session manager's processHit.
  using HitHandler =
      std::function<int(int32_t transponderId, uint64_t timestampMs, int32_t loopNumber)>;

  // database, window and scoreboardPlugin may be null and must outlive the
  // processor. remoteNumber is the remote control whose buttons are obeyed
  // (0 = any). Creates the "/Logs/" folder under the program folder now;
  // the daily log (the journal, see commitJournal) is written there for the
  // whole life of the processor.
  // `logFolder` ("" for "<program folder>/Logs/") lets a replay keep its
  // own log apart from the track's.
  TDataProcessor(IPassingStore* database, TMessageTarget* window, int32_t remoteNumber,
                 TScoreboardPlugin* scoreboardPlugin, Clock clock = systemTime,
                 std::string logFolder = std::string());
  ~TDataProcessor();
  TDataProcessor(const TDataProcessor&) = delete;
  TDataProcessor& operator=(const TDataProcessor&) = delete;

  // Makes the passing log lines of the records handled since the last call
  // durable. The link calls it once per cycle before it sends the replies:
  // an acknowledgement may leave only after 0. On -1 the acknowledgements
  // waiting must be dropped, so the decoder sends those passings again; the
  // main window is told (kMsgStorage, kJournalFailed) once per failure, and
  // again (kJournalRestored) when the log is written again.
  int commitJournal();
  // Why the journal cannot be written, "" while it can. Any thread.
  std::string journalError() const;
  // Passings refused for a timestamp that cannot be real.
  uint64_t implausiblePassings() const { return implausiblePassings_.load(); }

  // Handles one 20-byte binary record from `source` (see kSourceUnknown). A
  // record of any other length, or without its magic and end mark, is
  // dropped. Returns the number of reply bytes now waiting (0 for records
  // that produce no reply).
  //
  // Decoder clocks: a clock request (heartbeat) tells what the source's
  // clock reads, against the PC's steady clock (PcTime::steadyMs); when it
  // stepped by more than TDecoderClock::kToleranceMs (a reboot, a resync),
  // the window hears of it (kEventClockStep), the source's later passings
  // are timed on the clock it had before, and the shift they are moved by
  // goes to the daily log with the first of them (TLoggedClockSteps). A
  // passing that does not read as the source's current clock (a resend
  // after a link drop, or a step not yet seen) is acknowledged and logged
  // at once but timed only after the source's next heartbeat, or after
  // kHoldLimitMs (see tick()).
  size_t processRecord(const uint8_t* record, size_t length, uint64_t source = kSourceUnknown);

  // Handles one compact record of `length` bytes (the link thread skips the
  // record by its length field). A kind-1 passing is handled as the binary
  // passing record with the same fields; other kinds and truncated records
  // are skipped. Returns as processRecord.
  size_t processCompactRecord(const uint8_t* record, size_t length,
                              uint64_t source = kSourceUnknown);

  // Times the held passings that waited kHoldLimitMs for a heartbeat. The
  // link calls it once per cycle; every record also does it.
  void tick();
  // Times every held passing at once on what is known of its decoder's
  // clock: the link calls it when it stops, so none is lost.
  void releaseAllHeld();
  // Passings waiting for their decoder's heartbeat.
  size_t heldPassings() const { return held_.size(); }
  // The earliest stamp (as the decoder sent it) of a kart's passing waiting
  // for its decoder's heartbeat; 0 when none waits. Link thread, or the
  // passing callback while the link waits for it.
  uint64_t earliestHeldPassingMs() const;

  // Handles one AMB text line, without its CR and LF, with its leading "#"
  // or "$" kept. Lines that do not check out are ignored. Returns 0.
  int processAmbLine(std::string_view line);

  // Handles one scoreboard text (up to its zero byte) that arrived with the
  // decoders' datagrams. Does nothing while a scoreboard plug-in is loaded.
  void processScoreboardText(std::string_view text);

  // Moves the waiting replies to `destination` (up to `capacity` bytes, in
  // whole 20-byte records; what does not fit stays for the next call).
  // Returns the number of bytes copied. Without a destination nothing is
  // copied and every reply stays waiting: the decoder forgets a passing only
  // once acknowledged, so a reply is never thrown away here.
  size_t takeReplies(uint8_t* destination, size_t capacity);
  size_t replyBytes() const { return replyUsed_; }
  // Drops the waiting replies: a replay has no decoder to answer.
  void discardReplies() { replyUsed_ = 0; }

  // Any thread.
  void setRemoteNumber(int32_t remoteNumber);
  // Any thread: the next clock request is answered whatever the difference.
  void requestTimeSync();

  // Before the link thread starts. The manager must outlive the processor.
  void setSessionManager(TSessionManager* manager);
  // The last passings and what became of each (any thread).
  const TPassingMonitor& passingMonitor() const { return monitor_; }
  // Before the link thread starts: hits go to `handler` instead (tools, tests).
  void setHitHandler(HitHandler handler);
  // Before the link thread starts. Without a gate the callback runs for
  // every passing; with one, only when the gate says so.
  void setOnPassing(PassingCallback callback, PassingGate gate = PassingGate());
  // Any thread; the link thread sees the change with its next text.
  void setScoreboardPlugin(TScoreboardPlugin* plugin);

  // Bit 0: a session accepted a passing since the last clearNewData().
  int32_t newData() const { return newData_; }
  void clearNewData() { newData_ = 0; }

  // A binary record with the magic and end mark around the given fields.
  static std::array<uint8_t, kRecordSize> buildRecord(uint16_t type, uint16_t id, uint64_t value,
                                                      uint16_t status, uint16_t flags);

 private:
  struct RingEntry {
    int32_t transponderId = 0;
    uint64_t timestampMs = 0;
  };

  // A passing (or the lights' start signal) waiting for its decoder's
  // heartbeat.
  struct HeldPassing {
    uint64_t source = 0;
    uint16_t id = 0;
    uint64_t value = 0;  // as the decoder stamped it
    uint16_t status = 0;
    uint16_t flags = 0;
    int64_t arrivedPcMs = 0;  // on the steady clock
  };

  size_t processPassingRecord(uint16_t id, uint64_t value, uint16_t status, uint16_t flags,
                              uint64_t source);
  // Everything after the clock: plausibility, the transponders table, the
  // duplicate ring, onPassing and the hit. `timestampMs` is on the
  // decoder's first clock.
  void timePassing(uint64_t source, const PcTime& now, uint16_t id, uint64_t timestampMs, uint16_t status,
                   uint16_t flags);
  size_t processClockRequest(uint16_t id, uint64_t value, uint16_t flags, uint64_t source);
  // The source's clock, created when there is room; null otherwise.
  TDecoderClock* clockOf(uint64_t source, bool create);
  // Times one held passing on what its source's clock now tells.
  void timeHeldPassing(const PcTime& now, const HeldPassing& passing);
  // Times held passings in arrival order: every one of `source`, or, when
  // `expiredOnly`, those of any source that waited kHoldLimitMs (then
  // `source` does not matter).
  void releaseHeld(const PcTime& now, uint64_t source, bool expiredOnly);
  // The passing's stamp on its decoder's first clock; writes the step line
  // when the passing fixed its era's shift.
  uint64_t mapToFirstClock(TDecoderClock& clock, const PcTime& now, uint64_t source,
                           uint64_t value, int64_t arrivedPcMs);
  void writeClockStepLine(const PcTime& now, uint64_t source, uint32_t identity,
                          const TDecoderClock::FixedShift& fixed);
  void processRemoteButton(uint64_t value, uint16_t flags, int64_t nowSecond);
  void processAmbCheckedLine(std::string_view line, size_t xPosition);
  void processAmbFixedLine(std::string_view line);
  // The decoder's own clock reading on the PC's clock: `offsetMs` follows
  // the PC, re-based when the two are more than an hour apart.
  uint64_t ambPcTime(int64_t& offsetMs, uint64_t decoderMs) const;
  void timeAmbPassing(int32_t transponderId, uint64_t timestampMs);
  // Records the passing in the ring unless it is a duplicate; true when it
  // is one.
  bool isDuplicate(int32_t transponderId, uint64_t timestampMs);
  void appendReply(uint16_t type, uint16_t id, uint64_t value);
  void writeLogLine(const PcTime& now, uint16_t id, uint64_t value, uint16_t status,
                    uint16_t flags);
  // False for a timestamp that cannot be a real passing now.
  bool plausible(const PcTime& now, int32_t transponderId, uint64_t timestampMs);
  void post(uint32_t message, uintptr_t wParam, intptr_t lParam);
  // Hands the passing to the session model and records what became of it.
  void hit(int32_t transponderId, uint64_t timestampMs, int32_t loopNumber, uint64_t source);
  void monitorPassing(int32_t transponderId, uint64_t timestampMs, uint64_t source,
                      THitOutcome outcome);

  IPassingStore* const database_;  // may be null
  TMessageTarget* const window_;   // may be null
  std::atomic<TScoreboardPlugin*> scoreboardPlugin_;  // null when no plug-in is loaded
  const Clock clock_;
  TPassingJournal journal_;      // "<program folder>/Logs/log_dd_mm_yyyy.txt"
  bool journalFailing_ = false;  // the last commit failed
  mutable std::mutex journalErrorMutex_;  // guards journalError_
  std::string journalError_;     // why the journal fails, "" while it works
  std::atomic<uint64_t> implausiblePassings_{0};
  int64_t lastImplausibleLogSecond_ = 0;  // Unix s of the last system log line about one

  std::atomic<int32_t> remoteNumber_;   // obeyed remote control, 0 = any
  std::atomic<int32_t> syncForced_{0};  // 1 = answer the next clock request
  int64_t lastRemoteSecond_ = 0;        // Unix second of the last obeyed button

  std::unique_ptr<uint8_t[]> replyBuffer_;  // kReplyCapacity bytes
  size_t replyUsed_ = 0;                    // bytes of replies waiting

  // The most recent passings that were not duplicates: entries head_ to
  // tail_ - 1 (mod kDuplicateRingSize); tail_ - head_ never exceeds 511.
  std::array<RingEntry, kDuplicateRingSize> ring_{};
  uint64_t ringHead_ = 0;
  uint64_t ringTail_ = 0;

  // Turn the AMB decoder's clock into Unix milliseconds, one per line form
  // (each form reads its own clock). The first value is far from any real
  // offset, so the first passing re-bases it.
  int64_t ambClockOffsetMs_;         // 25-character lines
  int64_t ambCheckedClockOffsetMs_;  // "@" lines

  // Each source's clock (keyed by source, see kSourceUnknown) and the
  // passings waiting for a heartbeat, oldest first.
  std::map<uint64_t, TDecoderClock> clocks_;
  std::deque<HeldPassing> held_;

  int32_t newData_ = 0;  // bit 0: a session accepted a passing
  HitHandler hitHandler_;
  TSessionManager* manager_ = nullptr;  // tells each passing's outcome
  TPassingMonitor monitor_;
  PassingCallback onPassing_;
  PassingGate passingGate_;  // may be empty
};

}  // namespace zz
