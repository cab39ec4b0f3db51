#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/TSocketAddress.h"
#include "platform/TUdpSocket.h"

namespace zz {

// A stand-in for the track's decoders, for the demo, the tests and the
// benchmarks. Over UDP it behaves as one of the track's wireless decoders:
// it sends type-1 passings of N karts, type-4 heartbeats (clock requests),
// start-light and remote-control records, answers version requests, the
// search ("ORVALIS", "LISTDECODERS") and counts the acknowledgements. On a
// pseudo-terminal it plays a decoder on a cable: AMB lines in either form,
// or binary records answered in the "+IPD" wrapping.
class TDecoderSimulator {
 public:
  enum class Mode { kUdp, kAmbChecked, kAmbFixed, kCableBinary };

  struct Options {
    Mode mode = Mode::kUdp;
    int karts = 10;
    int lapMs = 45000;          // typical lap; each kart is a little slower than the last
    int jitterMs = 500;         // ± per lap
    uint16_t firstTransponder = 1001;
    double rate = 0;            // passings per second; 0 = in real time
    double seconds = 60;        // run time
    int decoderNumber = 1;      // answer to the search, and in the heartbeats
    uint32_t version = 0x020011;  // major 2, minor 17
    int heartbeatMs = 1000;     // 0 = none
    bool waitForProgram = false;  // no passing before the program answers a heartbeat
    bool startLights = false;   // the lights' start signal at the beginning
    int remoteNumber = 0;       // 0 = no remote-control presses
    int remoteEveryMs = 10000;
    uint16_t bindPort = 1309;   // where the program's replies arrive
    TSocketAddress program{0x7F000001, 6309};  // until an "ORVALIS" says otherwise
    uint32_t seed = 1;
    bool verbose = false;       // one line per event on stdout
    // 0: each passing is sent once. Else every passing not yet acknowledged
    // is sent again this often, oldest first, as a decoder does: the
    // program may be down for a while (a crash and a restart) and gets
    // them when it listens again. Only records that are acknowledged.
    int resendMs = 0;
    int maxResendsPerRound = 256;  // passings resent at most per round
  };

  struct Stats {
    uint64_t passingsSent = 0;
    uint64_t acksReceived = 0;   // distinct passings acknowledged
    uint64_t acksUnexpected = 0; // acknowledgements of nothing sent (or again)
    uint64_t heartbeatsSent = 0;
    uint64_t clockReplies = 0;   // type-5 records received
    uint64_t versionRequests = 0;
    uint64_t searchRequests = 0; // "ORVALIS" and "LISTDECODERS" received
    uint64_t commands = 0;       // any other datagram received
    uint64_t resends = 0;        // passings sent again, unacknowledged
    uint64_t acksMissing() const { return passingsSent - acksReceived; }
  };

  // Called after each passing was first handed to the socket or cable.
  using SentHook = std::function<void(uint16_t transponder, uint64_t timestampMs,
                                      std::chrono::steady_clock::time_point sentAt)>;

  explicit TDecoderSimulator(const Options& options);
  ~TDecoderSimulator();
  TDecoderSimulator(const TDecoderSimulator&) = delete;
  TDecoderSimulator& operator=(const TDecoderSimulator&) = delete;

  // Binds the UDP port, or creates the pseudo-terminal. Returns 0 or -1
  // (error() says why).
  int open();
  const std::string& error() const { return error_; }
  // The pseudo-terminal's path for the program's port setting (cable modes).
  const std::string& cablePath() const { return cablePath_; }

  void setSentHook(SentHook hook) { sentHook_ = std::move(hook); }

  // Runs for options.seconds or until `stop` is set, then waits up to
  // `settle` for the last acknowledgements (resending, in resend mode).
  // Call once, after open().
  void run(const std::atomic<bool>& stop,
           std::chrono::milliseconds settle = std::chrono::milliseconds(500));

  Stats stats() const;

  // The 20-byte binary record of the track's decoders.
  static std::array<uint8_t, 20> record(uint16_t type, uint16_t id, uint64_t value,
                                        uint16_t status, uint16_t flags);
  // An AMB line of each form for one passing (with CR LF), at a time on
  // the decoder's own clock.
  static std::string ambCheckedLine(uint16_t transponder, uint64_t decoderTimeMs, int sequence);
  static std::string ambFixedLine(uint16_t transponder, uint32_t decoderTimeMs);

 private:
  struct KartState {
    uint16_t transponder;
    int baseLapMs;
    uint64_t nextMs;  // virtual time of its next crossing
  };

  void sendPassing(uint16_t transponder, uint64_t timestampMs);
  // Sends the unacknowledged passings again, oldest first.
  void resendPending();
  void sendRecord(const std::array<uint8_t, 20>& bytes);
  void sendBytes(const std::string& bytes);
  void receive();
  void handleDatagram(const uint8_t* data, size_t length, const TSocketAddress& from);
  void handleRecord(const uint8_t* record);
  void readCable();
  void log(const std::string& line);

  Options options_;
  std::string error_;
  TUdpSocket socket_;
  int master_ = -1, slave_ = -1;  // pseudo-terminal ends (cable modes)
  std::string cablePath_;
  std::string cableInput_;        // bytes from the program not yet parsed
  SentHook sentHook_;
  std::mt19937 random_;
  int ambSequence_ = 0;
  uint64_t ambClockZeroMs_ = 0;   // Unix ms when the AMB decoder's clock read 0

  mutable std::mutex mutex_;  // guards stats_, pending_ and backlog_
  Stats stats_;
  std::set<std::pair<uint16_t, uint64_t>> pending_;  // passings not yet acknowledged
  // Resend mode: passings went unacknowledged for a resend period; new ones
  // queue behind them and go out with the resends, oldest first.
  bool backlog_ = false;
};

}  // namespace zz
