/*
 * Implements a simulated decoder: open() binds a UDP port or creates a raw pseudo-terminal, and
 * run() then drives everything from one loop. That loop sends each kart's passings in order of
 * their next virtual crossing, sends heartbeats and optional start-light and remote records, and
 * polls for replies. Binary passings stay in pending_ until handleRecord sees a matching type-2
 * acknowledgement. In resend mode, resendPending sets backlog_ while anything is unacknowledged,
 * so new passings are held and go out with the resends, oldest first. receive() routes UDP
 * datagrams through handleDatagram and cable bytes through readCable, and both end in
 * handleRecord. mutex_ guards stats_, pending_ and backlog_, so stats() can take a consistent
 * copy.
 */
#include "tools/decoder-sim/TDecoderSimulator.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "decoder/AmbChecksum.h"

namespace zz {
namespace {

constexpr uint16_t kTypePassing = 1;
constexpr uint16_t kTypeAck = 2;
constexpr uint16_t kTypeClockRequest = 4;
constexpr uint16_t kTypeClock = 5;
constexpr uint16_t kTypeVersion = 6;
constexpr uint16_t kStartLights = 0xFFFE;
constexpr uint16_t kRemoteControl = 0xFFFF;
constexpr uint16_t kHeartbeatFlags = 0x04;   // answer only when the clocks differ
constexpr uint16_t kPassingStatus = 0x0B86;  // loop 0, battery 2.95 V
// The header is seven characters long, which readCable relies on when it reads the length at
// header + 7.
constexpr const char* kIpdHeader = "+IPD,0,";

// Wall-clock milliseconds; used for passing timestamps, and divided by 1000 for the seconds in
// heartbeats.
uint64_t unixMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

// Little-endian: bytes {0x34, 0x12} give 0x1234.
uint16_t read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// Little-endian: the loop starts at the top byte and shifts it up, so p[0] ends in the lowest 8
// bits.
uint64_t read64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

}  // namespace

TDecoderSimulator::TDecoderSimulator(const Options& options)
    : options_(options), random_(options.seed) {}

TDecoderSimulator::~TDecoderSimulator() {
  // Both ends stay -1 in UDP mode, so only opened descriptors are closed.
  if (master_ >= 0) ::close(master_);
  if (slave_ >= 0) ::close(slave_);
}

// Layout, all little-endian: marker at 0, type at 2, id at 4, 64-bit value at 6, status at 14,
// flags at 16, end marker at 18. 0x55AA is stored as AA 55 and 0xADDE as DE AD, the bytes
// handleDatagram looks for.
std::array<uint8_t, 20> TDecoderSimulator::record(uint16_t type, uint16_t id, uint64_t value,
                                                  uint16_t status, uint16_t flags) {
  std::array<uint8_t, 20> r{};
  auto put16 = [&r](size_t at, uint16_t v) {
    r[at] = static_cast<uint8_t>(v);
    r[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  put16(0, 0x55AA);
  put16(2, type);
  put16(4, id);
  for (int i = 0; i < 8; ++i) r[6 + i] = static_cast<uint8_t>(value >> (8 * i));
  put16(14, status);
  put16(16, flags);
  put16(18, 0xADDE);
  return r;
}

std::string TDecoderSimulator::ambCheckedLine(uint16_t transponder, uint64_t decoderTimeMs,
                                              int sequence) {
  char data[96];
  // Tab-separated fields with the time as seconds and three-digit milliseconds, e.g. 61234 ms
  // gives "61.234". The checksum of this text follows as four hex digits.
  std::snprintf(data, sizeof data, "@\t1\t%d\t%u\t%llu.%03llu\t1\t0", sequence, transponder,
                static_cast<unsigned long long>(decoderTimeMs / 1000),
                static_cast<unsigned long long>(decoderTimeMs % 1000));
  char line[128];
  std::snprintf(line, sizeof line, "\x01%sx%04X\r\n", data, ambChecksum(data));
  return line;
}

std::string TDecoderSimulator::ambFixedLine(uint16_t transponder, uint32_t decoderTimeMs) {
  char line[40];
  // "$", two characters, kind 02, transponder (6 hex), time (8 hex), 6 more.
  std::snprintf(line, sizeof line, "$01" "02" "%06X" "%08X" "000000\r\n", transponder,
                decoderTimeMs);
  return line;
}

int TDecoderSimulator::open() {
  if (options_.mode == Mode::kUdp) {
    // Only the configured port is offered to bindFirstFree.
    const uint16_t ports[] = {options_.bindPort};
    if (socket_.bindFirstFree(ports) < 0) {
      error_ = "UDP port " + std::to_string(options_.bindPort) + " is taken";
      return -1;
    }
    return 0;
  }
  char name[256] = {};
  termios raw{};
  // Raw mode passes the bytes unchanged, with no line editing or CR/LF translation.
  cfmakeraw(&raw);
  if (openpty(&master_, &slave_, name, &raw, nullptr) != 0) {
    error_ = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
    return -1;
  }
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  // The slave's path, which the program opens as its port.
  cablePath_ = name;
  return 0;
}

void TDecoderSimulator::log(const std::string& line) {
  if (options_.verbose) std::printf("%s\n", line.c_str());
}

void TDecoderSimulator::sendBytes(const std::string& bytes) {
  if (options_.mode == Mode::kUdp) {
    socket_.sendTo(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), options_.program);
    return;
  }
  // Loops because write may take only part. Each failed write counts as a stall and waits 1 ms;
  // after 100 stalls the rest is dropped without notice.
  size_t done = 0;
  int stalls = 0;
  while (done < bytes.size() && stalls < 100) {
    const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else {
      ++stalls;  // nobody reads the cable: give up after about 100 ms
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

void TDecoderSimulator::sendRecord(const std::array<uint8_t, 20>& bytes) {
  sendBytes(std::string(bytes.begin(), bytes.end()));
}

void TDecoderSimulator::sendPassing(uint16_t transponder, uint64_t timestampMs) {
  // Only binary records are acknowledged, so only they enter pending_; AMB lines are never
  // tracked.
  const bool acknowledged = options_.mode == Mode::kUdp || options_.mode == Mode::kCableBinary;
  if (acknowledged) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Keyed by (transponder, timestamp), so a repeat of the same pair is one entry.
    pending_.insert({transponder, timestampMs});
  }
  bool queued = false;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    queued = backlog_;
  }
  switch (options_.mode) {
    case Mode::kUdp:
    case Mode::kCableBinary:
      // Behind passings not yet acknowledged it waits its turn: the program
      // gets a kart's passings in the order they were made.
      if (!queued) sendRecord(record(kTypePassing, transponder, timestampMs, kPassingStatus, 0));
      break;
    case Mode::kAmbChecked:
      // Both forms carry the decoder's own clock, not Unix time.
      sendBytes(ambCheckedLine(transponder, timestampMs - ambClockZeroMs_, ++ambSequence_));
      break;
    case Mode::kAmbFixed:
      sendBytes(ambFixedLine(transponder, static_cast<uint32_t>(timestampMs - ambClockZeroMs_)));
      break;
  }
  // Taken after the send. A passing held back by the backlog is still counted as sent, because it
  // goes out with the next resends.
  const auto sentAt = std::chrono::steady_clock::now();
  {
    std::lock_guard<std::mutex> guard(mutex_);
    ++stats_.passingsSent;
  }
  // The hook runs on run()'s thread, outside the lock.
  if (sentHook_) sentHook_(transponder, timestampMs, sentAt);
  log("passing " + std::to_string(transponder) + " " + std::to_string(timestampMs));
}

void TDecoderSimulator::resendPending() {
  // Timestamp first, so sorting orders by time and then by transponder on ties.
  std::vector<std::pair<uint64_t, uint16_t>> due;  // timestamp, transponder
  {
    std::lock_guard<std::mutex> guard(mutex_);
    for (const auto& [transponder, timestampMs] : pending_) due.emplace_back(timestampMs, transponder);
    // Any passing still pending at a resend round sets the backlog, and new passings stay unsent
    // until a round resends them.
    backlog_ = !due.empty();
  }
  std::sort(due.begin(), due.end());
  // Sorting keeps the oldest: with 300 pending and a cap of 256, the 44 newest wait for the next
  // round.
  if (due.size() > static_cast<size_t>(options_.maxResendsPerRound)) {
    due.resize(static_cast<size_t>(options_.maxResendsPerRound));
  }
  for (const auto& [timestampMs, transponder] : due) {
    sendRecord(record(kTypePassing, transponder, timestampMs, kPassingStatus, 0));
    log("resent " + std::to_string(transponder) + " " + std::to_string(timestampMs));
  }
  std::lock_guard<std::mutex> guard(mutex_);
  stats_.resends += due.size();
}

void TDecoderSimulator::handleRecord(const uint8_t* r) {
  // Reads the fields at the same offsets record() writes them to; r must point at 20 bytes.
  const uint16_t type = read16(r + 2);
  const uint16_t id = read16(r + 4);
  const uint64_t value = read64(r + 6);
  std::lock_guard<std::mutex> guard(mutex_);
  switch (type) {
    case kTypeAck:
      // An ack matches by id as transponder and value as timestamp. erase returns 1 only the first
      // time, so repeated or unknown acks count as unexpected.
      if (pending_.erase({id, value}) == 1)
        ++stats_.acksReceived;
      else
        ++stats_.acksUnexpected;
      // Ends the backlog once the last pending passing is acknowledged, so new passings go
      // straight out again.
      if (pending_.empty()) backlog_ = false;
      break;
    case kTypeClock:
      ++stats_.clockReplies;
      log("clock set to " + std::to_string(value));
      break;
    case kTypeVersion: {
      ++stats_.versionRequests;
      const auto answer = record(kTypeVersion, 0, options_.version, 0, 0);
      // In cable modes the answer is written to master_ as a bare record.
      if (options_.mode == Mode::kUdp)
        socket_.sendTo(answer.data(), answer.size(), options_.program);
      else if (::write(master_, answer.data(), answer.size()) < 0)
        log("cable write failed");
      break;
    }
    default:
      // Any other type counts as a command, which also ends run()'s wait for the program.
      ++stats_.commands;
      log("command type " + std::to_string(type) + " id " + std::to_string(id) + " value " +
          std::to_string(value));
  }
}

void TDecoderSimulator::handleDatagram(const uint8_t* data, size_t length,
                                       const TSocketAddress& from) {
  const std::string text(reinterpret_cast<const char*>(data), length);
  // The whole datagram must match; a longer one falls through to the record scan.
  if (text == "ORVALIS") {
    std::lock_guard<std::mutex> guard(mutex_);
    ++stats_.searchRequests;
    options_.program = from;  // a real decoder sends its records to whoever announced itself
    log("announced by " + from.text());
    return;
  }
  if (text == "LISTDECODERS") {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      ++stats_.searchRequests;
    }
    // Carries decoderNumber, e.g. 1 gives an answer ending in ":1".
    const std::string answer = "DURIVUDOZIZIZ:" + std::to_string(options_.decoderNumber);
    socket_.sendTo(reinterpret_cast<const uint8_t*>(answer.data()), answer.size(), from);
    return;
  }
  bool anyRecord = false;
  // Slides one byte at a time until both markers fit, then consumes 20 bytes, so records behind
  // stray bytes are still found; a tail shorter than 20 bytes is ignored.
  for (size_t at = 0; at + 20 <= length;) {
    const uint8_t* r = data + at;
    if (r[0] == 0xAA && r[1] == 0x55 && r[18] == 0xDE && r[19] == 0xAD) {
      handleRecord(r);
      anyRecord = true;
      at += 20;
    } else {
      ++at;
    }
  }
  // A datagram without a record that is not a search string is counted as a command and logged as
  // text.
  if (!anyRecord) {
    std::lock_guard<std::mutex> guard(mutex_);
    ++stats_.commands;
    log("text " + text);
  }
}

void TDecoderSimulator::readCable() {
  uint8_t chunk[512];
  ssize_t n;
  while ((n = ::read(master_, chunk, sizeof chunk)) > 0)
    cableInput_.append(reinterpret_cast<const char*>(chunk), static_cast<size_t>(n));
  // Replies come as "\r\n+IPD,0,<n>:" and n bytes; anything else (the "S"
  // wake-up) is skipped.
  while (true) {
    const size_t header = cableInput_.find(kIpdHeader);
    if (header == std::string::npos) {
      // Without a header only the last 16 bytes are kept, so a header split across reads can still
      // match later.
      if (cableInput_.size() > 16) cableInput_.erase(0, cableInput_.size() - 16);
      return;
    }
    const size_t colon = cableInput_.find(':', header);
    // With the header or body incomplete the buffer is kept and more bytes are awaited.
    if (colon == std::string::npos) return;
    // E.g. "+IPD,0,40:" followed by 40 bytes is two records.
    const size_t length = std::strtoul(cableInput_.c_str() + header + 7, nullptr, 10);
    if (cableInput_.size() < colon + 1 + length) return;
    const auto* body = reinterpret_cast<const uint8_t*>(cableInput_.data() + colon + 1);
    // Takes whole 20-byte blocks without the marker check that handleDatagram makes.
    for (size_t at = 0; at + 20 <= length; at += 20) handleRecord(body + at);
    // Drops the skipped bytes before the header along with the handled body.
    cableInput_.erase(0, colon + 1 + length);
  }
}

void TDecoderSimulator::receive() {
  if (options_.mode != Mode::kUdp) {
    readCable();
    return;
  }
  uint8_t buffer[2048];
  TSocketAddress from;
  int n;
  while ((n = socket_.receiveFrom(buffer, sizeof buffer, &from)) >= 0)
    handleDatagram(buffer, static_cast<size_t>(n), from);
}

void TDecoderSimulator::run(const std::atomic<bool>& stop, std::chrono::milliseconds settle) {
  using Clock = std::chrono::steady_clock;
  if (options_.waitForProgram && options_.mode == Mode::kUdp) {
    // Heartbeats until the program answers (its version request after the
    // first heartbeat it hears, or a clock reply): its link listens, so the
    // karts' first crossings are not lost while it starts.
    log("waiting for the program");
    auto nextAsk = Clock::now();
    while (!stop.load()) {
      if (Clock::now() >= nextAsk) {
        nextAsk = Clock::now() + std::chrono::milliseconds(250);
        // Decoder number in bits 40–47, a fixed value from bit 48, and the Unix seconds below.
        const uint64_t info = static_cast<uint64_t>(options_.decoderNumber & 0xFF) << 40 |
                              static_cast<uint64_t>(4242) << 48;
        sendRecord(record(kTypeClockRequest, 0, info | unixMs() / 1000, 0, kHeartbeatFlags));
      }
      receive();
      {
        std::lock_guard<std::mutex> guard(mutex_);
        // A clock reply, version request or command counts as an answer; search requests do not.
        if (stats_.clockReplies + stats_.versionRequests + stats_.commands > 0) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    log("the program answers");
  }
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(options_.seconds));
  const uint64_t unix0 = unixMs();
  // The AMB decoder's clock reads 0 one second before unix0.
  ambClockZeroMs_ = unix0 - 1000;

  std::vector<KartState> karts;
  for (int k = 0; k < options_.karts; ++k) {
    // Kart k gets transponder firstTransponder + k, a lap of lapMs + 37k, and a first crossing
    // 1000 + 250k ms after unix0; with defaults kart 2 is 1003, 45074 ms, at unix0 + 1500.
    karts.push_back({static_cast<uint16_t>(options_.firstTransponder + k),
                     options_.lapMs + 37 * k, unix0 + 1000 + 250 * static_cast<uint64_t>(k)});
  }
  std::uniform_int_distribution<int> jitter(-options_.jitterMs, options_.jitterMs);

  if (options_.startLights) {
    sendRecord(record(kTypePassing, kStartLights, unix0, 0, 1));
    log("start lights: start signal");
  }
  // Shifted up by 32 at each heartbeat, this gives the same bit layout as the wait loop's info.
  const uint32_t decoderInfo = static_cast<uint32_t>(options_.decoderNumber & 0xFF) << 8 |
                               static_cast<uint32_t>(4242) << 16;
  auto nextHeartbeat = start;
  auto nextRemote = start + std::chrono::milliseconds(options_.remoteEveryMs);
  // Resending needs a positive resendMs and an acknowledged mode; the max keeps the period at 1 ms
  // or more.
  const bool resending = options_.resendMs > 0 &&
                         (options_.mode == Mode::kUdp || options_.mode == Mode::kCableBinary);
  const auto resendEvery = std::chrono::milliseconds(std::max(1, options_.resendMs));
  auto nextResend = start + resendEvery;
  uint64_t sent = 0;

  while (!stop.load() && Clock::now() < end) {
    const auto now = Clock::now();
    const double elapsedSeconds = std::chrono::duration<double>(now - start).count();

    // Passings that are due: by the rate, or by the karts' own clock.
    auto due = [&]() -> bool {
      if (karts.empty()) return false;
      if (options_.rate > 0) return static_cast<double>(sent) < elapsedSeconds * options_.rate;
      const uint64_t virtualNow = unix0 + static_cast<uint64_t>(elapsedSeconds * 1000);
      const auto earliest = std::min_element(karts.begin(), karts.end(), [](auto& a, auto& b) {
        return a.nextMs < b.nextMs;
      });
      return earliest->nextMs <= virtualNow;
    };
    // Sends every due passing at once, catching up after sleeps, and always takes the earliest
    // kart, so timestamps go out in order.
    while (due() && !stop.load()) {
      auto kart = std::min_element(karts.begin(), karts.end(),
                                   [](auto& a, auto& b) { return a.nextMs < b.nextMs; });
      sendPassing(kart->transponder, kart->nextMs);
      ++sent;
      // Adds the base lap plus jitter, at least 1000 ms: 45000 with jitter −300 gives 44700.
      kart->nextMs += static_cast<uint64_t>(std::max(1000, kart->baseLapMs + jitter(random_)));
    }

    if (options_.heartbeatMs > 0 && now >= nextHeartbeat) {
      nextHeartbeat = now + std::chrono::milliseconds(options_.heartbeatMs);
      const uint64_t value = static_cast<uint64_t>(decoderInfo) << 32 | unixMs() / 1000;
      // Binary modes send a clock request record; the AMB forms send their own text lines.
      if (options_.mode == Mode::kUdp || options_.mode == Mode::kCableBinary) {
        sendRecord(record(kTypeClockRequest, 0, value, 0, kHeartbeatFlags));
      } else if (options_.mode == Mode::kAmbFixed) {
        sendBytes("#0100\r\n");
      } else {
        const std::string data = "#\t1\t0";
        char checksum[8];
        std::snprintf(checksum, sizeof checksum, "%04X", ambChecksum(data));
        sendBytes("\x01" + data + "x" + checksum + "\r\n");
      }
      std::lock_guard<std::mutex> guard(mutex_);
      ++stats_.heartbeatsSent;
    }
    // Remote-control presses are only sent over UDP.
    if (options_.remoteNumber != 0 && options_.mode == Mode::kUdp && now >= nextRemote) {
      nextRemote = now + std::chrono::milliseconds(options_.remoteEveryMs);
      sendRecord(record(kTypePassing, kRemoteControl, static_cast<uint64_t>(options_.remoteNumber),
                        0, 1));
      log("remote control button 1");
    }

    // Polls every pass so acks and commands are handled while passings go out.
    receive();
    if (resending && Clock::now() >= nextResend) {
      nextResend = Clock::now() + resendEvery;
      resendPending();
    }
    // The shorter sleep in rate mode lets high rates keep up.
    std::this_thread::sleep_for(options_.rate > 0 ? std::chrono::microseconds(200)
                                                  : std::chrono::microseconds(1000));
  }

  // The last acknowledgements are still on their way.
  const auto settleEnd = Clock::now() + settle;
  // Keeps receiving and resending, and leaves early once pending_ is empty; in AMB modes that
  // happens on the first pass.
  while (Clock::now() < settleEnd) {
    receive();
    if (resending && Clock::now() >= nextResend) {
      nextResend = Clock::now() + resendEvery;
      resendPending();
    }
    {
      std::lock_guard<std::mutex> guard(mutex_);
      if (pending_.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TDecoderSimulator::Stats TDecoderSimulator::stats() const {
  // Returns a copy taken under the lock.
  std::lock_guard<std::mutex> guard(mutex_);
  return stats_;
}

}  // namespace zz
