#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

#include "common/TimingTypes.h"
#include "net/TControlFrameParser.h"
#include "net/TPeerFilter.h"
#include "net/TPresetItem.h"
#include "platform/TInterfaceList.h"
#include "platform/TSocketAddress.h"
#include "platform/TTcpConnection.h"
#include "platform/TTcpListener.h"
#include "platform/TWorkerThread.h"
#include "timing/IHitQueue.h"

namespace zz {

class TMessageTarget;

// The remote-control server: one hand-held remote (or a cashier's program
// acting as one) hands over the drivers and the length of the next session,
// clears them, starts and finishes sessions, and gets every passing of the
// running session back until it acknowledges it.
//
// It listens on TCP (1311) on every address and serves one remote at a time:
// a new connection replaces the current one (a remote that reconnects must
// get its place back), unless its address is not in the allowed list
// (setAllowedPeers), in which case it is closed at once. The protocol has no
// login, so that list is the only guard; when none is set, only this PC and
// the networks of its own interfaces are allowed.
//
// A frame whose length cannot be right (above the longest real message) is
// dropped at once, and one that stays unfinished longer than
// Timing::unfinishedFrameAge is given up; the frames behind it are answered.
// Passings wait for the remote's acknowledgement, also while it is away for
// a while (at most kMaxQueuedPassings, the oldest dropped first), and go out
// as soon as it connects again.
//
// Messages to the main window (kMsgRemoteControl, 0x84B0; lParam 0), posted
// from the server thread, wParam:
//   kPresetsReceived — the main window reads presets() (or timeLimit(),
//       presetCount(), presetAt()) on the UI thread: when the time limit is
//       above 0 the session length becomes timeLimit / 60 minutes; each
//       preset names the pilot of the preparation row with that kart number.
//       The presets stay until the next "KARTSETZNT" or "KARTRSTZNT", so a
//       read on the message always sees the last ones handed over.
//   kPresetsCleared  — clear the preparation list.
//   kStartRequested  — start the session, as the start button does.
//   kFinishRequested — finish the session, as the finish button does.
//
// Threads: the server thread owns the sockets. The main window calls the
// kart-number, allowed-peers and preset operations; the session (on the
// decoder link thread, holding the session lock) calls queueHit and the
// session manager clearHits. All of these take the server's queue lock,
// which comes after the session lock in the lock order; the server never
// takes the session lock.
class TControlServer : public TWorkerThread, public IHitQueue {
 public:
  static constexpr uint16_t kDefaultPort = 1311;
  // The preference holding the allowed remote addresses (see
  // setAllowedPeers); empty allows this PC and its own networks.
  static constexpr const char* kAllowedPeersPreference = "rc_allow";
  // Passings kept for the remote, at most: a whole heat of 40 karts and
  // more, while a remote that never acknowledges cannot grow it for ever.
  static constexpr size_t kMaxQueuedPassings = 4096;

  // wParam of 0x84B0.
  static constexpr uintptr_t kPresetsReceived = 0;
  static constexpr uintptr_t kPresetsCleared = 1;
  static constexpr uintptr_t kStartRequested = 2;
  static constexpr uintptr_t kFinishRequested = 3;

  static constexpr size_t kReceiveChunk = 64 * 1024;      // bytes per receive call
  static constexpr size_t kMaxReceivePerTurn = 256 * 1024;  // so a flood cannot hold the loop
  // A remote that leaves this much of our replies unread is not listening;
  // it is disconnected rather than kept in memory.
  static constexpr size_t kMaxUnsentBytes = 1024 * 1024;

  // The loop's pace. Tests shorten the turn; the program keeps the defaults.
  struct Timing {
    std::chrono::microseconds turnSleep{10000};  // one loop turn
    int32_t resendTurns = 200;          // turns between sendings of unacknowledged passings
    // An unfinished frame older than this is given up, whether or not more
    // bytes keep coming: a wrong length must not swallow the remote's next
    // frames for good.
    std::chrono::milliseconds unfinishedFrameAge{500};
  };

  // The local interfaces, for the default allowed list. Tests hand in
  // their own; by default TInterfaceList::read.
  using TLocalInterfaces = std::function<std::optional<std::vector<TInterfaceAddress>>()>;

  // `window` (may be null) must outlive the server. `port` 0 lets the
  // system choose one (tests); listeningPort() tells which.
  explicit TControlServer(TMessageTarget* window, uint16_t port = kDefaultPort);
  // Stops and joins the thread; closes the sockets.
  ~TControlServer() override;

  // Before start().
  void setTiming(const Timing& timing);
  void setLocalInterfaces(TLocalInterfaces interfaces);

  // --- Kart numbers the remote may name; main window, any time -------------
  void clearKartNumbers();
  void addKartNumber(int32_t kartNumber);
  // Replaces the whole list at once, so a remote is never judged against a
  // half-built list.
  void setKartNumbers(std::vector<int32_t> kartNumbers);

  // --- Allowed remote addresses (preference rc_allow); any time ------------
  // IPv4 addresses and ranges, separated by commas, semicolons or spaces
  // ("192.168.1.10, 192.168.1.0/24"); empty or blank allows the default:
  // this PC (127.0.0.1 and the loopback network) and the networks of its own
  // interfaces, read again at every connection (an address that came with
  // DHCP later counts). Returns 0, or -1 when the text cannot be read: the
  // server then accepts nobody until a readable list is set. A connected
  // remote that the new list excludes is disconnected at the next turn.
  int setAllowedPeers(const std::string& list);

  // --- Passing queue (IHitQueue) -------------------------------------------
  // Session on the decoder link thread, under the session lock. A full
  // queue loses its oldest passing.
  void queueHit(const THitDataItem& hit) override;
  // Session manager, when a new session starts.
  void clearHits() override;

  // --- Presets, read by the main window on 0x84B0 kPresetsReceived ---------
  // Each takes the lock for itself; presets() reads both at once.
  TRemotePresets presets() const;
  int32_t timeLimit() const;  // seconds; 0 = none
  int presetCount() const;
  // Kart number -1 and an empty name when `index` is outside the list.
  TPresetItem presetAt(int index) const;

  // --- State, for the status bar and tests; any thread ---------------------
  // The bound port; 0 before the thread opened it, -1 when it could not.
  int listeningPort() const { return listeningPort_.load(); }
  bool clientConnected() const { return clientConnected_.load(); }
  // Completed loop turns.
  uint64_t turns() const { return turns_.load(); }
  // Connections closed at once because their address is not allowed.
  uint64_t refusedConnections() const { return refused_.load(); }
  // Frames dropped for a wrong checksum or an impossible length.
  uint64_t droppedFrames() const { return droppedFrames_.load(); }
  size_t queuedPassings() const;

 protected:
  void execute() override;

 private:
  bool allowed(uint32_t ip);
  void acceptConnections();
  void dropClientIfNoLongerAllowed();
  void receiveFromClient();
  void handleWholeFrames();
  void handleFrame(const TControlFrame& frame);
  void handlePresets(const TControlFrame& frame);
  void handlePassingAck(const TControlFrame& frame);
  void sendPassings();
  void queueReply(const TControlFrame& frame, std::string_view replyWord);
  void queueBytes(const std::vector<uint8_t>& bytes);
  void flushOutgoing();
  void closeClient();
  void post(uintptr_t kind);

  TMessageTarget* const window_;  // may be null
  const uint16_t port_;
  Timing timing_;

  // Guards kartNumbers_, presets_, passings_, peerFilter_ and
  // peerFilterChanged_.
  mutable std::mutex lock_;
  std::vector<int32_t> kartNumbers_;
  TRemotePresets presets_;             // the last presets handed over, and the time limit
  std::vector<THitDataItem> passings_; // waiting for the remote's acknowledgement, oldest first
  TPeerFilter peerFilter_;
  bool defaultPeers_ = true;           // no list set: this PC and its networks
  bool peerFilterChanged_ = false;     // the connected remote must be checked again
  TLocalInterfaces localInterfaces_;

  std::atomic<int> listeningPort_{0};
  std::atomic<bool> clientConnected_{false};
  std::atomic<uint64_t> turns_{0};
  std::atomic<uint64_t> refused_{0};
  std::atomic<uint64_t> droppedFrames_{0};

  // Server thread only.
  TTcpListener listener_;
  TTcpConnection client_;
  TSocketAddress clientPeer_;            // the client's address; zero without one
  TControlFrameParser parser_{TControlFrame::kMaxRealBlockLength};  // the client's bytes not yet handled
  std::optional<uint64_t> unfinishedAt_;  // stream position of the unfinished frame timed
  std::chrono::steady_clock::time_point unfinishedSince_{};
  std::vector<uint8_t> outgoing_;        // replies and passings not yet taken by the socket
  size_t outgoingSent_ = 0;              // bytes of outgoing_ already sent
  int32_t resendCountdown_ = 0;          // turns until queued passings are sent again
  std::unique_ptr<uint8_t[]> receiveBuffer_;  // kReceiveChunk bytes
};

}  // namespace zz
