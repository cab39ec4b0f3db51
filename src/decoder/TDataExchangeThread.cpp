#include "decoder/TDataExchangeThread.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/DebugOutput.h"
#include "common/Messages.h"
#include "decoder/TDataProcessor.h"
#include "decoder/TDatagramScanner.h"
#include "platform/TInterfaceList.h"
#include "platform/TMessageTarget.h"
#include "scoreboard/TScoreboardPlugin.h"

namespace zz {
namespace {

uint16_t recordType(const uint8_t* record) {
  return static_cast<uint16_t>(record[TDataProcessor::kOffsetType] |
                               record[TDataProcessor::kOffsetType + 1] << 8);
}

// Acknowledgements of commands this program never sends.
bool isDroppedType(uint16_t type) {
  return type == TDataProcessor::kTypeCommandAck7 || type == TDataProcessor::kTypeCommandAck8;
}

// The start lights report as passings of their own id; the compact record
// carries the id at offset 5.
constexpr uint16_t kStartLightsId = 0xFFFE;
constexpr size_t kCompactOffsetKind = 4;
constexpr size_t kCompactOffsetId = 5;

bool isStartLightsRecord(const uint8_t* record) {
  const uint16_t id = static_cast<uint16_t>(record[TDataProcessor::kOffsetId] |
                                            record[TDataProcessor::kOffsetId + 1] << 8);
  return recordType(record) == TDataProcessor::kTypePassing && id == kStartLightsId;
}

bool isStartLightsCompact(const uint8_t* record, size_t length) {
  if (length < TDataProcessor::kCompactPassingSize) return false;
  const uint16_t id =
      static_cast<uint16_t>(record[kCompactOffsetId] | record[kCompactOffsetId + 1] << 8);
  return record[kCompactOffsetKind] == TDataProcessor::kCompactKindPassing && id == kStartLightsId;
}

}  // namespace

// Hands what the scanner finds in one datagram to the link, with its sender.
class TDataExchangeThread::DatagramHandler : public TDatagramScanner::Handler {
 public:
  DatagramHandler(TDataExchangeThread& link, const TSocketAddress& from)
      : link_(link), from_(from) {}
  void scoreboardText(std::string_view text) override { link_.handleBoardText(text, from_); }
  void compactRecord(const uint8_t* record, size_t length) override {
    link_.handleCompactRecord(record, length, from_);
  }
  void binaryRecord(const uint8_t* record) override { link_.handleUdpRecord(record, from_); }

 private:
  TDataExchangeThread& link_;
  const TSocketAddress from_;
};

TDataExchangeThread::TDataExchangeThread(TDataProcessor& processor, TMessageTarget* window)
    : processor_(processor),
      window_(window),
      datagram_(std::make_unique<uint8_t[]>(kMaxDatagram + 1)),
      replies_(std::make_unique<uint8_t[]>(TDataProcessor::kReplyCapacity)) {}

TDataExchangeThread::~TDataExchangeThread() { stopAndJoin(); }

void TDataExchangeThread::setThreadHooks(std::function<void()> atStart,
                                         std::function<void()> atEnd) {
  atStart_ = std::move(atStart);
  atEnd_ = std::move(atEnd);
}

void TDataExchangeThread::setTiming(const Timing& timing) { timing_ = timing; }

void TDataExchangeThread::setSerialPort(const std::string& portName, const std::string& baudRate) {
  std::lock_guard<std::mutex> guard(settingsMutex_);
  serialPortName_ = portName;
  baudRate_ = baudRate;
}

TSocketAddress TDataExchangeThread::decoderAddress() const {
  std::lock_guard<std::mutex> guard(linkMutex_);
  return decoderAddress_;
}

std::optional<TSocketAddress> TDataExchangeThread::boundDecoderAddress() const {
  const int32_t bound = boundDecoder_.load();
  if (bound == 0) return std::nullopt;
  const std::optional<TSocketAddress> entry = discovery_.addressOf(bound);
  if (!entry) return std::nullopt;
  return TSocketAddress{entry->ip, kDecoderPort};
}

TSocketAddress TDataExchangeThread::destinationLocked(
    Destination to, const std::optional<TSocketAddress>& boundAddress) const {
  switch (to) {
    case Destination::kStartLights:
      // Bound, only the bound decoder's records are taken, so the lights
      // can report through no other; an earlier report may be from before
      // the binding.
      if (boundAddress) return *boundAddress;
      if (lightsAddress_.port != 0) return lightsAddress_;
      break;
    case Destination::kBoard:
      if (boardAddress_.port != 0) return boardAddress_;
      break;
    case Destination::kLastSender:
      break;
  }
  return decoderAddress_;
}

std::string TDataExchangeThread::boardText() const {
  std::lock_guard<std::mutex> guard(settingsMutex_);
  return boardText_;
}

// --- The loop ----------------------------------------------------------------

void TDataExchangeThread::execute() {
  if (atStart_) atStart_();
  openSockets();
  openSerial();
  serialBinaryMode_.store(0);
  lastSearch_ = std::chrono::steady_clock::now() - timing_.searchInterval + timing_.firstSearch;

  while (true) {
    runCycle();
    ++cycles_;
    if (stopRequested()) break;
    if (processor_.newData() & 1) {
      if (window_) window_->post(kMsgStandingsChanged, 1, 0);
    }
    sleepFor(timing_.cycleSleep);
  }

  // Passings still waiting for a heartbeat are timed before the link goes.
  processor_.releaseAllHeld();
  if ((processor_.newData() & 1) && window_) window_->post(kMsgStandingsChanged, 1, 0);
  sendCycleReplies();
  closeSerial();
  closeSockets();
  if (atEnd_) atEnd_();
}

void TDataExchangeThread::runCycle() {
  processor_.clearNewData();

  uint8_t chunk[kSerialChunk];
  int received = 0;
  if (serial_.bytesWaiting() > 0) received = serial_.read(chunk, sizeof chunk);

  if (reopenRequested_.exchange(0) != 0) {
    closeSerial();
    sleepFor(timing_.serialSettle);
    openSerial();
  }

  if (received > 0) handleSerialBytes(chunk, static_cast<size_t>(received));

  if (dataSocket_.isOpen()) {
    const auto now = std::chrono::steady_clock::now();
    if (serialBinaryMode_.load() == 0 && now - lastSearch_ > timing_.searchInterval) {
      lastSearch_ = now;
      searchDecoders();
    }
    receiveDatagrams();
  }
  // Passings that waited in vain for their decoder's heartbeat.
  processor_.tick();
  sendCycleReplies();
}

// --- Sockets -----------------------------------------------------------------

void TDataExchangeThread::openSockets() {
  std::lock_guard<std::mutex> guard(linkMutex_);
  decoderAddress_ = TSocketAddress{};
  lightsAddress_ = TSocketAddress{};
  boardAddress_ = TSocketAddress{};
  heartbeatAddresses_.clear();
  const int dataPort = dataSocket_.bindFirstFree(kUdpPorts);
  if (dataPort < 0) {
    // No UDP at all: the link runs with the serial port alone.
    dataPort_.store(-1);
    discoveryPort_.store(-1);
    return;
  }
  dataSocket_.enableBroadcast();
  const int discoveryPort = discoverySocket_.bindFirstFree(kUdpPorts);
  if (discoveryPort > 0) discoverySocket_.enableBroadcast();
  discoveryPort_.store(discoveryPort);
  dataPort_.store(dataPort);
}

void TDataExchangeThread::closeSockets() {
  std::lock_guard<std::mutex> guard(linkMutex_);
  dataSocket_.close();
  discoverySocket_.close();
}

void TDataExchangeThread::receiveDatagrams() {
  for (int i = 0; i < kDatagramsPerCycle; ++i) {
    TSocketAddress from;
    int length = discoverySocket_.receiveFrom(datagram_.get(), kMaxDatagram, &from);
    if (length >= 0) {
      if (const auto number = TDecoderDiscovery::parseAnswer(datagram_.get(), length))
        discovery_.registerDecoder(*number, from);
    }

    const bool discoveryEmpty = length < 0;
    length = dataSocket_.receiveFrom(datagram_.get(), kMaxDatagram, &from);
    if (length < 0) {
      if (discoveryEmpty) break;  // nothing waits on either socket
      continue;
    }
    const int32_t bound = boundDecoder_.load();
    if (bound != 0 && !discovery_.answeredFrom(bound, from.ip)) continue;
    handleDatagram(datagram_.get(), static_cast<size_t>(length), from);
  }
}

void TDataExchangeThread::handleDatagram(const uint8_t* data, size_t length,
                                         const TSocketAddress& from) {
  DatagramHandler handler(*this, from);
  TDatagramScanner::scan(data, length, handler);
}

void TDataExchangeThread::handleBoardText(std::string_view text, const TSocketAddress& from) {
  const std::string line(text);  // zero-terminated for the plug-in
  {
    // Before boardText_: whoever sees the text also finds the route.
    std::lock_guard<std::mutex> guard(linkMutex_);
    boardAddress_ = TSocketAddress{from.ip, kDecoderPort};
  }
  {
    std::lock_guard<std::mutex> guard(settingsMutex_);
    boardText_ = line;
  }
  TScoreboardPlugin* plugin = plugin_.load();
  if (plugin && plugin->controller()) {
    const sockaddr_in sender = TSocketAddress{from.ip, kDecoderPort}.toSockaddr();
    try {
      plugin->controller()->boardMessage(line.c_str(), &sender);
    } catch (...) {
      // Whatever the plug-in throws must not end the link to the decoders.
    }
  }
  processor_.processScoreboardText(text);
}

void TDataExchangeThread::handleUdpRecord(const uint8_t* record, const TSocketAddress& from) {
  const TSocketAddress decoder{from.ip, kDecoderPort};
  {
    std::lock_guard<std::mutex> guard(linkMutex_);
    decoderAddress_ = decoder;
    if (isStartLightsRecord(record)) lightsAddress_ = decoder;
    if (recordType(record) == TDataProcessor::kTypeClockRequest) {
      const uint16_t index = static_cast<uint16_t>(record[TDataProcessor::kOffsetId] |
                                                   record[TDataProcessor::kOffsetId + 1] << 8);
      auto known = std::find_if(heartbeatAddresses_.begin(), heartbeatAddresses_.end(),
                                [index](const auto& entry) { return entry.first == index; });
      if (known != heartbeatAddresses_.end()) {
        known->second = decoder;
      } else if (heartbeatAddresses_.size() < kMaxKnownDecoders) {
        heartbeatAddresses_.emplace_back(index, decoder);
      }
    }
  }
  noteDecoderHeard(decoder);
  if (isDroppedType(recordType(record))) return;
  if (processor_.processRecord(record, kRecordSize, TDataProcessor::udpSource(from.ip)) > 0)
    holdReplies(&decoder);
}

void TDataExchangeThread::noteDecoderHeard(const TSocketAddress& decoder) {
  const auto now = std::chrono::steady_clock::now();
  for (HeardDecoder& heard : heardDecoders_) {
    if (heard.address == decoder) {
      heard.at = now;
      return;
    }
  }
  if (heardDecoders_.size() >= kMaxKnownDecoders) {
    // The one silent longest makes room.
    auto oldest = std::min_element(
        heardDecoders_.begin(), heardDecoders_.end(),
        [](const HeardDecoder& a, const HeardDecoder& b) { return a.at < b.at; });
    *oldest = HeardDecoder{decoder, now};
    return;
  }
  heardDecoders_.push_back(HeardDecoder{decoder, now});
}

void TDataExchangeThread::handleCompactRecord(const uint8_t* record, size_t length,
                                              const TSocketAddress& from) {
  // The acknowledgement goes back to the decoder that sent the passing at
  // once, rather than waiting for the next binary record, which may come
  // from another decoder or never.
  const TSocketAddress decoder{from.ip, kDecoderPort};
  if (isStartLightsCompact(record, length)) {
    std::lock_guard<std::mutex> guard(linkMutex_);
    lightsAddress_ = decoder;
  }
  noteDecoderHeard(decoder);
  if (processor_.processCompactRecord(record, length, TDataProcessor::udpSource(from.ip)) > 0)
    holdReplies(&decoder);
}

void TDataExchangeThread::holdReplies(const TSocketAddress* to) {
  const size_t length = processor_.takeReplies(replies_.get(), TDataProcessor::kReplyCapacity);
  if (length == 0) return;
  const bool serial = to == nullptr;
  // On the cable each record's replies keep a frame of their own, as the
  // decoder there reads them.
  const bool sameRoute = !serial && !held_.empty() && !held_.back().serial &&
                         held_.back().to.ip == to->ip && held_.back().to.port == to->port;
  if (!sameRoute) held_.push_back(HeldReplies{serial, serial ? TSocketAddress{} : *to, {}});
  held_.back().bytes.insert(held_.back().bytes.end(), replies_.get(), replies_.get() + length);
}

void TDataExchangeThread::sendCycleReplies() {
  const bool durable = processor_.commitJournal() == 0;
  for (HeldReplies& run : held_) {
    std::vector<uint8_t>& bytes = run.bytes;
    if (!durable) {
      // Not acknowledged, so the decoder sends these passings again.
      std::vector<uint8_t> kept;
      for (size_t at = 0; at + kRecordSize <= bytes.size(); at += kRecordSize) {
        if (recordType(bytes.data() + at) == TDataProcessor::kTypePassingAck) continue;
        kept.insert(kept.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    bytes.begin() + static_cast<std::ptrdiff_t>(at + kRecordSize));
      }
      bytes.swap(kept);
    }
    if (bytes.empty()) continue;
    if (run.serial) {
      std::lock_guard<std::mutex> guard(linkMutex_);
      writeSerialReplyLocked(bytes.data(), bytes.size());
    } else {
      for (size_t at = 0; at < bytes.size(); at += kMaxReplyDatagram) {
        const size_t length = std::min(kMaxReplyDatagram, bytes.size() - at);
        dataSocket_.sendTo(bytes.data() + at, length, run.to);
      }
    }
  }
  held_.clear();
}

void TDataExchangeThread::searchDecoders() {
  discovery_.search(TInterfaceList::read(), dataSocket_, discoverySocket_, boundDecoder_.load(),
                    remoteFilter_.load(), remoteFilterTargets());
}

std::vector<TSocketAddress> TDataExchangeThread::remoteFilterTargets() const {
  std::vector<TSocketAddress> targets;
  if (boundDecoder_.load() != 0) {
    // Only the bound decoder's records are taken, so only its remote
    // control is heard.
    if (const std::optional<TSocketAddress> bound = boundDecoderAddress()) targets.push_back(*bound);
    return targets;
  }
  const auto now = std::chrono::steady_clock::now();
  for (const HeardDecoder& heard : heardDecoders_) {
    if (now - heard.at <= kHeardDecoderMemory) targets.push_back(heard.address);
  }
  return targets;
}

// --- Serial port -------------------------------------------------------------

void TDataExchangeThread::openSerial() {
  std::string portName, baudRate;
  {
    std::lock_guard<std::mutex> guard(settingsMutex_);
    portName = serialPortName_;
    baudRate = baudRate_;
  }
  {
    std::lock_guard<std::mutex> guard(linkMutex_);
    serial_.open(portName, baudRate, 1);
    serialOpen_.store(serial_.isOpen());
  }
  if (!serialOpen_.load()) return;
  // The decoder on the cable starts sending after this wake-up.
  sleepFor(timing_.serialSettle);
  std::lock_guard<std::mutex> guard(linkMutex_);
  writeSerialLocked(&kSerialWakeUp, 1);
}

void TDataExchangeThread::closeSerial() {
  std::lock_guard<std::mutex> guard(linkMutex_);
  serial_.close();
  serialOpen_.store(false);
}

void TDataExchangeThread::handleSerialBytes(const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const uint8_t byte = bytes[i];
    if (recordWindow_.push(byte)) {
      serialBinaryMode_.store(1);
      handleSerialRecord(recordWindow_.record());
      continue;
    }
    if (serialBinaryMode_.load() == 0 && lineAssembler_.push(byte))
      processor_.processAmbLine(lineAssembler_.line());
  }
}

void TDataExchangeThread::handleSerialRecord(const uint8_t* record) {
  if (isDroppedType(recordType(record))) return;
  if (processor_.processRecord(record, kRecordSize, TDataProcessor::kSourceSerial) == 0) return;
  holdReplies(nullptr);
}

int TDataExchangeThread::writeSerialLocked(const uint8_t* bytes, size_t length) {
  if (!serial_.isOpen()) return -1;
  if (debugEnabled())
    debugOutput("COM out: " + std::string(reinterpret_cast<const char*>(bytes), length));
  return serial_.write(bytes, length) == static_cast<int>(length) ? 0 : -1;
}

int TDataExchangeThread::writeSerialReplyLocked(const uint8_t* bytes, size_t length) {
  char header[32];
  const int headerLength =
      std::snprintf(header, sizeof header, kSerialReplyFormat, static_cast<unsigned>(length));
  std::vector<uint8_t> framed(header, header + headerLength);
  framed.insert(framed.end(), bytes, bytes + length);
  return writeSerialLocked(framed.data(), framed.size());
}

// --- Commands from the main window -------------------------------------------

int TDataExchangeThread::sendRecord(const uint8_t* record, Destination to) {
  const std::optional<TSocketAddress> bound = boundDecoderAddress();
  std::lock_guard<std::mutex> guard(linkMutex_);
  if (serialBinaryMode_.load() != 0) return writeSerialReplyLocked(record, kRecordSize);
  const TSocketAddress address = destinationLocked(to, bound);
  if (address.port == 0) return -1;  // no decoder has sent anything yet
  return dataSocket_.sendTo(record, kRecordSize, address) == int(kRecordSize) ? 0 : -1;
}

int TDataExchangeThread::sendCommand(uint16_t type, uint32_t valueLow, uint32_t valueHigh,
                                     uint16_t flags, uint16_t id, uint16_t status,
                                     Destination to) {
  const uint64_t value = static_cast<uint64_t>(valueHigh) << 32 | valueLow;
  const auto record = TDataProcessor::buildRecord(type, id, value, status, flags);
  return sendRecord(record.data(), to);
}

int TDataExchangeThread::requestVersion(uint16_t decoderIndex) {
  const auto record = TDataProcessor::buildRecord(TDataProcessor::kTypeVersion, 0, 0, 0, 0);
  std::lock_guard<std::mutex> guard(linkMutex_);
  if (serialBinaryMode_.load() != 0) return writeSerialReplyLocked(record.data(), kRecordSize);
  TSocketAddress address = decoderAddress_;
  for (const auto& [index, sender] : heartbeatAddresses_) {
    if (index == decoderIndex) address = sender;
  }
  if (address.port == 0) return -1;
  return dataSocket_.sendTo(record.data(), kRecordSize, address) == int(kRecordSize) ? 0 : -1;
}

int TDataExchangeThread::sendLightBrightness(uint16_t level) {
  const auto first = TDataProcessor::buildRecord(TDataProcessor::kTypeLightBrightness, 1, level, 0, 0);
  const auto second = TDataProcessor::buildRecord(TDataProcessor::kTypeLightBrightness, 2, level, 0, 0);
  uint8_t datagram[2 * kRecordSize];
  std::memcpy(datagram, first.data(), kRecordSize);
  std::memcpy(datagram + kRecordSize, second.data(), kRecordSize);
  const std::optional<TSocketAddress> bound = boundDecoderAddress();
  std::lock_guard<std::mutex> guard(linkMutex_);
  const TSocketAddress address = destinationLocked(Destination::kStartLights, bound);
  if (address.port == 0) return -1;
  return dataSocket_.sendTo(datagram, sizeof datagram, address) == int(sizeof datagram) ? 0 : -1;
}

int TDataExchangeThread::sendText(std::string_view bytes, Destination to) {
  if (serialBinaryMode_.load() != 0) return -1;
  const std::optional<TSocketAddress> bound = boundDecoderAddress();
  std::lock_guard<std::mutex> guard(linkMutex_);
  const TSocketAddress address = destinationLocked(to, bound);
  if (address.port == 0) return -1;
  const int sent =
      dataSocket_.sendTo(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), address);
  return sent == static_cast<int>(bytes.size()) ? 0 : -1;
}

}  // namespace zz
