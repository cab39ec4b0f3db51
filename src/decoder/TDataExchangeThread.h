#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "decoder/TAmbLineAssembler.h"
#include "decoder/TDecoderDiscovery.h"
#include "decoder/TRecordWindow.h"
#include "platform/TSerialPort.h"
#include "platform/TSocketAddress.h"
#include "platform/TUdpSocket.h"
#include "platform/TWorkerThread.h"

namespace zz {

class TDataProcessor;
class TMessageTarget;
class TScoreboardPlugin;

// The one thread that talks to the timing hardware: a serial port (an AMB
// decoder, or one of the track's own decoders on a cable) and two UDP
// sockets (the track's wireless decoders, start lights and boards). It polls
// them every 4 ms without ever blocking, cuts the bytes into records and
// lines for the record processor, sends the processor's replies back the way
// each record came (at the end of the cycle, once the cycle's passings are in
// the daily log: an acknowledgement never leaves before its passing is
// kept), runs the decoder search, carries the main window's
// commands to the decoder each is meant for (see Destination), and posts
// 0x8001 after a cycle that changed the standings.
//
// Setup: the setters marked "before start()" are called by the main window
// between construction and start(). Sockets and the serial port are opened
// and closed on the link thread.
class TDataExchangeThread : public TWorkerThread {
 public:
  // UDP ports tried in this order, for each of the two sockets.
  static constexpr std::array<uint16_t, 5> kUdpPorts = {1309, 6309, 7309, 8309, 10309};
  // Replies and commands go to this port of the decoder.
  static constexpr uint16_t kDecoderPort = 1309;
  static constexpr size_t kSerialChunk = 64;           // bytes read per cycle at most
  static constexpr size_t kMaxDatagram = 128 * 1024;   // bytes of one received datagram
  // Datagrams read per socket and cycle at most. A backlog is read whole
  // (up to this), so one pause and one log sync serve it, rather than a few
  // datagrams per pause while the socket's buffer overflows.
  static constexpr int kDatagramsPerCycle = 256;
  static constexpr uint8_t kSerialWakeUp = 'S';        // written after the port opens
  static constexpr const char* kSerialReplyFormat = "\r\n+IPD,0,%u:";  // before each reply on the cable
  static constexpr size_t kRecordSize = 20;
  // Bytes of replies sent in one datagram at most: whole records that fit
  // one Ethernet frame (a cycle's replies to one decoder can exceed what a
  // single datagram may carry).
  static constexpr size_t kMaxReplyDatagram = 73 * kRecordSize;
  // Unbound, the remote-control filter goes to every decoder heard within
  // this: each sends a heartbeat every second or two.
  static constexpr std::chrono::seconds kHeardDecoderMemory{30};
  // Decoders remembered for the filter, and decoder indexes for the version
  // request, at most (the search table holds as many).
  static constexpr size_t kMaxKnownDecoders = 32;

  // The loop's pauses. Tests shorten the search times; the program keeps
  // the defaults.
  struct Timing {
    std::chrono::milliseconds cycleSleep{4};
    std::chrono::milliseconds serialSettle{200};    // after opening, before "S"
    std::chrono::milliseconds firstSearch{5000};    // after the start
    std::chrono::milliseconds searchInterval{4000};
  };

  // `processor` and `window` (may be null) must outlive the thread.
  TDataExchangeThread(TDataProcessor& processor, TMessageTarget* window);
  // Stops and joins the thread.
  ~TDataExchangeThread() override;

  // Before start(): run at the start and at the end of the thread, on it
  // (the program registers the thread with the database library there).
  void setThreadHooks(std::function<void()> atStart, std::function<void()> atEnd);
  // Before start().
  void setTiming(const Timing& timing);

  // Any thread: the port and speed the next (re)opening uses (preferences
  // amb_port and amb_baudrate). A blank name opens nothing.
  void setSerialPort(const std::string& portName, const std::string& baudRate);
  // Any thread: the link closes the serial port and opens it again.
  void reopenSerial() { reopenRequested_.store(1); }
  // Any thread (preference dec_num): 0 takes data from every decoder.
  void setBoundDecoder(int32_t number) { boundDecoder_.store(number); }
  // Any thread (preference rc_num): announced to the decoder by the search.
  void setRemoteFilter(int32_t number) { remoteFilter_.store(number); }
  // Any thread: the decoder access point address used for the search.
  void setAccessPointIp(uint32_t ip) { discovery_.setAccessPointIp(ip); }
  // Any thread: the loaded plug-in, or null; must outlive the thread.
  void setScoreboardPlugin(TScoreboardPlugin* plugin) { plugin_.store(plugin); }

  // Which of several decoders on the network a command goes to. Each falls
  // back to the decoder that sent the last binary record while its own
  // decoder is not known yet (with one decoder they are all the same).
  enum class Destination {
    kLastSender,   // the decoder that sent the last binary record
    kStartLights,  // the bound decoder; unbound, the one the lights reported through
    kBoard,        // the decoder the board's last text came through
  };

  // Main thread, concurrently with the link. Each sends one 20-byte record
  // to the decoder: by UDP to port 1309 of `to` while the cable is not in
  // binary mode, else on the cable after "\r\n+IPD,0,20:". Returns 0 when
  // handed to the socket or port, -1 when there was nowhere to send it.
  int sendRecord(const uint8_t* record, Destination to = Destination::kLastSender);
  // Builds the record from its fields and sends it as sendRecord.
  int sendCommand(uint16_t type, uint32_t valueLow, uint32_t valueHigh, uint16_t flags,
                  uint16_t id, uint16_t status, Destination to = Destination::kLastSender);
  // Two brightness records (lights 1 and 2) in one datagram to the start
  // lights' decoder, whatever the cable's mode.
  int sendLightBrightness(uint16_t level);
  // Bytes by UDP; nothing once the cable is in binary mode.
  int sendText(std::string_view bytes, Destination to = Destination::kLastSender);
  // The version request (a type-6 record, all fields 0) to the decoder whose
  // heartbeat last carried `decoderIndex` (the heartbeat's id: the index the
  // window's decoder slots and the 0x8000 code-5 message name); to the last
  // sender while no heartbeat carried it. On the cable as sendRecord.
  int requestVersion(uint16_t decoderIndex);

  // --- State, for the status bar and tests; any thread -----------------------
  // The bound UDP port; 0 before the thread opened it, -1 when none was free.
  int dataPort() const { return dataPort_.load(); }
  int discoveryPort() const { return discoveryPort_.load(); }
  bool serialOpen() const { return serialOpen_.load(); }
  // 1 from the first binary record on the cable until the thread ends.
  int32_t serialBinaryMode() const { return serialBinaryMode_.load(); }
  TSocketAddress decoderAddress() const;
  std::string boardText() const;
  const TDecoderDiscovery& discovery() const { return discovery_; }
  // Completed loop cycles; lets a caller wait for the link to catch up.
  uint64_t cycles() const { return cycles_.load(); }

 protected:
  void execute() override;

 private:
  class DatagramHandler;

  void openSockets();
  void closeSockets();
  void openSerial();
  void closeSerial();
  void runCycle();
  void handleSerialBytes(const uint8_t* bytes, size_t count);
  void handleSerialRecord(const uint8_t* record);
  void receiveDatagrams();
  void handleDatagram(const uint8_t* data, size_t length, const TSocketAddress& from);
  void handleBoardText(std::string_view text, const TSocketAddress& from);
  void handleUdpRecord(const uint8_t* record, const TSocketAddress& from);
  void handleCompactRecord(const uint8_t* record, size_t length, const TSocketAddress& from);
  void searchDecoders();
  // Where the search sends the remote-control filter: the bound decoder, or
  // unbound every decoder whose records were taken lately.
  std::vector<TSocketAddress> remoteFilterTargets() const;
  // Notes a decoder whose binary or compact record was taken.
  void noteDecoderHeard(const TSocketAddress& decoder);
  // Takes the processor's replies for the record just handled; they leave
  // with sendCycleReplies(). Serial when `to` is null.
  void holdReplies(const TSocketAddress* to);
  // Commits the journal, then sends what holdReplies() kept; without a
  // durable journal the passing acknowledgements are left out.
  void sendCycleReplies();
  // Caller holds linkMutex_. `boundAddress`: the bound decoder's entry in
  // the search table, looked up before the lock was taken.
  TSocketAddress destinationLocked(Destination to,
                                   const std::optional<TSocketAddress>& boundAddress) const;
  // The bound decoder's address in the search table, port 1309; nullopt
  // when unbound or not found.
  std::optional<TSocketAddress> boundDecoderAddress() const;
  // Caller holds linkMutex_.
  int writeSerialLocked(const uint8_t* bytes, size_t length);
  // Caller holds linkMutex_: "\r\n+IPD,0,<n>:" and the bytes, in one write.
  int writeSerialReplyLocked(const uint8_t* bytes, size_t length);

  TDataProcessor& processor_;
  TMessageTarget* const window_;  // may be null
  std::atomic<TScoreboardPlugin*> plugin_{nullptr};
  Timing timing_;
  std::function<void()> atStart_, atEnd_;

  mutable std::mutex settingsMutex_;  // guards serialPortName_, baudRate_, boardText_
  std::string serialPortName_ = " ";  // preference amb_port; " " opens nothing
  std::string baudRate_ = "9600";     // preference amb_baudrate
  std::string boardText_;             // the last scoreboard text received

  // Guards serial_ (opening, closing, every write), the decoder addresses
  // (the three below and heartbeatAddresses_), and the opening and closing
  // of the sockets, so a record written by the main thread never
  // interleaves with a reply and an address is never half-read.
  mutable std::mutex linkMutex_;
  TSerialPort serial_;
  TUdpSocket dataSocket_;       // records, board texts; 1309 when free
  TUdpSocket discoverySocket_;  // answers to the decoder search
  TSocketAddress decoderAddress_;  // sender of the last UDP binary record, port 1309
  TSocketAddress lightsAddress_;   // sender of the last start-lights record, port 1309
  TSocketAddress boardAddress_;    // sender of the last board text, port 1309
  // Sender of the last heartbeat of each decoder index, port 1309.
  std::vector<std::pair<uint16_t, TSocketAddress>> heartbeatAddresses_;

  std::atomic<int32_t> serialBinaryMode_{0};
  std::atomic<int32_t> reopenRequested_{0};
  std::atomic<int32_t> boundDecoder_{0};
  std::atomic<int32_t> remoteFilter_{0};
  std::atomic<int> dataPort_{0};
  std::atomic<int> discoveryPort_{0};
  std::atomic<bool> serialOpen_{false};
  std::atomic<uint64_t> cycles_{0};

  // Link thread only.
  TDecoderDiscovery discovery_;
  TRecordWindow recordWindow_;
  TAmbLineAssembler lineAssembler_;
  std::chrono::steady_clock::time_point lastSearch_;
  struct HeardDecoder {
    TSocketAddress address;  // port 1309
    std::chrono::steady_clock::time_point at;
  };
  std::vector<HeardDecoder> heardDecoders_;  // at most kMaxKnownDecoders
  std::unique_ptr<uint8_t[]> datagram_;  // kMaxDatagram bytes
  std::unique_ptr<uint8_t[]> replies_;   // replies taken from the processor
  // Replies of this cycle, in order, one entry per run of one destination.
  struct HeldReplies {
    bool serial = false;
    TSocketAddress to;  // when not serial
    std::vector<uint8_t> bytes;
  };
  std::vector<HeldReplies> held_;
};

}  // namespace zz
