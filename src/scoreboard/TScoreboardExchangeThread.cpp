#include "scoreboard/TScoreboardExchangeThread.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>

#include "common/Cp1251.h"
#include "common/DebugOutput.h"
#include "common/Messages.h"
#include "platform/TMessageTarget.h"
#include "scoreboard/RMonitorRecords.h"

namespace zz {
namespace {

constexpr size_t kClientReadChunk = 4096;  // discarded per client and turn

int64_t systemNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A text as it goes into a feed record: cp1251, with quotes and control
// characters replaced, so a pilot name can never end a field or a record.
std::string feedText(const std::string& utf8) {
  std::string text = toCp1251(utf8);
  for (char& c : text) {
    if (c == '"') {
      c = '\'';
    } else if (static_cast<unsigned char>(c) < 0x20) {
      c = ' ';
    }
  }
  return text;
}

// What scanf's "%d" reads at the start of `text`: blanks, a sign, digits.
// Nothing for a missing number or one outside 32 bits.
std::optional<int32_t> scanInt(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  text.remove_prefix(i);
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

}  // namespace

TScoreboardExchangeThread::TScoreboardExchangeThread(TMessageTarget* window, uint16_t feedPort,
                                                     TWallClockMs clock)
    : window_(window),
      requestedPort_(feedPort),
      clock_(clock ? std::move(clock) : TWallClockMs(systemNowMs)),
      competitors_(kMaxCompetitors),
      raceSlots_(kMaxCompetitors),
      bestSlots_(kMaxCompetitors),
      raceSent_(kMaxCompetitors),
      bestSent_(kMaxCompetitors) {}

TScoreboardExchangeThread::~TScoreboardExchangeThread() { stopAndJoin(); }

int64_t TScoreboardExchangeThread::nowMs() const { return clock_(); }

void TScoreboardExchangeThread::setBoardPort(const std::string& portName,
                                             const std::string& baudRate) {
  std::lock_guard<std::mutex> held(lock_);
  portName_ = portName;
  baudRate_ = baudRate;
}

// --- Feed operations -----------------------------------------------------------

void TScoreboardExchangeThread::startFeed(int32_t sessionNumber, int64_t startTime, int32_t order,
                                          int32_t timeToGo, int32_t lapsToGo) {
  const int64_t now = nowMs();
  {
    std::lock_guard<std::mutex> held(lock_);
    clearFeedLocked();
    sessionNumber_ = sessionNumber;
    startTime_ = startTime;
    timeToGo_ = timeToGo > kTimeLimitCapAbove ? kMaxTimeToGo : timeToGo;
    lapsToGo_ = lapsToGo;
  }
  refreshFeed(static_cast<int32_t>(now / 1000 - startTime), order);
  feedActive_.store(true);
}

void TScoreboardExchangeThread::refreshFeed(int32_t raceTime, int32_t order) {
  const int64_t now = nowMs();
  std::lock_guard<std::mutex> held(lock_);
  order_ = order;
  sortLocked();
  startTime_ = now / 1000 - raceTime;
  // The first "$F" after a refresh shows this session's time, not the one
  // the clock last handed in.
  raceTime_ = raceTime;
  fullRefresh_.store(true);
}

void TScoreboardExchangeThread::setFeedClock(int32_t raceTime, int32_t timeToGo,
                                             int32_t lapsToGo) {
  std::lock_guard<std::mutex> held(lock_);
  raceTime_ = raceTime;
  timeToGo_ = std::min(timeToGo, kMaxTimeToGo);
  lapsToGo_ = lapsToGo;
}

int TScoreboardExchangeThread::enqueue(const uint8_t* bytes, size_t length) {
  if (!boardIdentified_.load()) return -1;
  char header[32];
  const int headerLength = std::snprintf(header, sizeof header, kFrameFormat,
                                         static_cast<int>(std::min<size_t>(length, 1u << 30)));
  if (length == 0 || length + static_cast<size_t>(headerLength) > kMaxFramedPacket) return -1;
  std::lock_guard<std::mutex> held(lock_);
  return queue_.push(bytes, length);
}

void TScoreboardExchangeThread::registerCompetitor(const std::string& registration,
                                                   const std::string& number,
                                                   int32_t transponderId,
                                                   const std::string& firstName,
                                                   const std::string& lastName,
                                                   const std::string& nationality,
                                                   uint32_t sinceStartMs) {
  if (!feedActive_.load()) return;
  std::lock_guard<std::mutex> held(lock_);
  if (competitorCount_ >= static_cast<int32_t>(kMaxCompetitors)) return;
  const int32_t index = competitorCount_++;
  TCompetitor& c = competitors_[static_cast<size_t>(index)];
  c = TCompetitor();
  c.registration = feedText(registration);
  c.number = feedText(number);
  c.transponderId = static_cast<uint32_t>(transponderId);
  c.firstName = feedText(firstName);
  c.lastName = feedText(lastName);
  c.nationality = feedText(nationality);
  c.totalTime = sinceStartMs;
  raceSlots_[static_cast<size_t>(index)].entry = index;
  bestSlots_[static_cast<size_t>(index)].entry = index;
  sortLocked();
  pendingRecords_ += rmonitorCompetitor(c);
}

void TScoreboardExchangeThread::reportPassing(int32_t transponderId, int64_t lastLapMs,
                                              int64_t sinceStartMs, int32_t lapCount) {
  if (!feedActive_.load()) return;
  std::lock_guard<std::mutex> held(lock_);
  const uint32_t key = static_cast<uint32_t>(transponderId);
  int32_t index = -1;
  for (int32_t i = 0; i < competitorCount_; ++i) {
    if (competitors_[static_cast<size_t>(i)].transponderId == key) {
      index = i;
      break;
    }
  }
  if (index < 0) return;

  TCompetitor& c = competitors_[static_cast<size_t>(index)];
  const uint64_t lap = static_cast<uint64_t>(lastLapMs);
  const uint32_t lapLow = static_cast<uint32_t>(lap);
  c.laps = lapCount;
  c.totalTime = static_cast<uint64_t>(sinceStartMs);
  c.lastLap = lapLow;
  if (c.bestLap == 0 || ((lap >> 32) == 0 && lapLow < c.bestLap)) {
    c.bestLap = lapLow;
    c.bestLapNumber = lapCount;
  }
  // A full ring loses its oldest unread passing.
  if (ringWrite_ - ringRead_ == kPassingRing - 1) ++ringRead_;
  ring_[ringWrite_ % kPassingRing] = index;
  ++ringWrite_;
}

size_t TScoreboardExchangeThread::waitingPassings() const {
  std::lock_guard<std::mutex> held(lock_);
  return static_cast<size_t>(ringWrite_ - ringRead_);
}

size_t TScoreboardExchangeThread::waitingPackets() const {
  std::lock_guard<std::mutex> held(lock_);
  return queue_.size();
}

size_t TScoreboardExchangeThread::waitingRecordBytes() const {
  std::lock_guard<std::mutex> held(lock_);
  return pendingRecords_.size();
}

int32_t TScoreboardExchangeThread::competitorCount() const {
  std::lock_guard<std::mutex> held(lock_);
  return competitorCount_;
}

void TScoreboardExchangeThread::clearFeedLocked() {
  ringRead_ = ringWrite_ = 0;
  for (TCompetitor& c : competitors_) c = TCompetitor();
  std::fill(raceSlots_.begin(), raceSlots_.end(), Slot());
  std::fill(bestSlots_.begin(), bestSlots_.end(), Slot());
  std::fill(raceSent_.begin(), raceSent_.end(), Slot());
  std::fill(bestSent_.begin(), bestSent_.end(), Slot());
  competitorCount_ = 0;
  // "$A" of the previous session's competitors would name karts this
  // session does not know.
  pendingRecords_.clear();
}

void TScoreboardExchangeThread::sortLocked() {
  const size_t count = static_cast<size_t>(competitorCount_);
  for (size_t k = 0; k < count; ++k) {
    Slot& race = raceSlots_[k];
    const TCompetitor& r = competitors_[static_cast<size_t>(race.entry)];
    race.a = 0;
    race.b = static_cast<uint32_t>(r.totalTime);
    race.c = static_cast<uint32_t>(r.laps);
    Slot& best = bestSlots_[k];
    best.a = competitors_[static_cast<size_t>(best.entry)].bestLap;
    best.b = 0;
    best.c = 0;
  }

  const auto entryOf = [this](const Slot& s) -> const TCompetitor& {
    return competitors_[static_cast<size_t>(s.entry)];
  };
  const auto raceBefore = [&](const Slot& x, const Slot& y) {
    const TCompetitor& p = entryOf(x);
    const TCompetitor& q = entryOf(y);
    const uint32_t pLaps = static_cast<uint32_t>(p.laps);
    const uint32_t qLaps = static_cast<uint32_t>(q.laps);
    if (pLaps != qLaps) return pLaps > qLaps;
    return p.totalTime < q.totalTime;
  };
  const auto bestBefore = [&](const Slot& x, const Slot& y) {
    const uint32_t p = entryOf(x).bestLap;
    const uint32_t q = entryOf(y).bestLap;
    if ((p != 0) != (q != 0)) return p != 0;
    return p < q;
  };
  // Both orderings follow the operator's results mode. A stable sort keeps
  // equal competitors where they were, so ties do not reshuffle the feed.
  const auto sortSlots = [&](std::vector<Slot>& slots) {
    const auto end = slots.begin() + static_cast<std::ptrdiff_t>(count);
    if (order_ == kRaceOrder) {
      std::stable_sort(slots.begin(), end, raceBefore);
    } else {
      std::stable_sort(slots.begin(), end, bestBefore);
    }
  };
  sortSlots(raceSlots_);
  sortSlots(bestSlots_);
  for (size_t k = 0; k < count; ++k) {
    competitors_[static_cast<size_t>(raceSlots_[k].entry)].racePosition = static_cast<int32_t>(k + 1);
    competitors_[static_cast<size_t>(bestSlots_[k].entry)].bestPosition = static_cast<int32_t>(k + 1);
  }
}

void TScoreboardExchangeThread::appendPositionRecordsLocked(const TCompetitor& c, bool race,
                                                            std::string& out) const {
  if (c.transponderId == 0) return;
  const bool darktr = darktr_.load();
  if (race) {
    out += rmonitorRacePosition(c);
    if (darktr) out += rmonitorBoardRace(c);
  } else {
    out += rmonitorBestPosition(c);
    if (darktr) out += rmonitorBoardBest(c);
  }
}

std::string TScoreboardExchangeThread::flagRecordLocked(int64_t now) const {
  return rmonitorFlag(lapsToGo_, timeToGo_, now, raceTime_);
}

// --- The thread ------------------------------------------------------------------

void TScoreboardExchangeThread::execute() {
  openLinks();
  while (!stopRequested()) {
    runCycle();
    if (!sleepFor(timing_.cycleSleep)) break;
  }
  closeLinks();
}

void TScoreboardExchangeThread::openLinks() {
  for (FeedClient& client : clients_) dropClient(client);
  const int port = listener_.listen(requestedPort_, 0, kListenBacklog);
  if (port < 0) debugOutput("Scoreboard link: the RMonitor port cannot be bound; no feed clients");
  feedPort_.store(port);
  openBoardPort();
}

void TScoreboardExchangeThread::closeLinks() {
  for (FeedClient& client : clients_) dropClient(client);
  listener_.close();
  boardPort_.close();
  boardPortOpen_.store(false);
}

void TScoreboardExchangeThread::runCycle() {
  acceptClient();
  serviceClients();
  readBoardPort();
  if (reopenPort_.exchange(false)) {
    boardIdentified_.store(false);
    openBoardPort();
  }
  if (boardIdentified_.load()) sendQueuedPacket();
  const int64_t now = nowMs();
  if (feedActive_.load()) sendFlagWhenSecondChanged(now);
  sendPassings();
  if (sendInit_.exchange(false)) emitRecords(rmonitorInit(now));
  if (fullRefresh_.exchange(false)) sendFullRefresh();
  cycles_.fetch_add(1);
}

void TScoreboardExchangeThread::openBoardPort() {
  std::string name;
  std::string baud;
  {
    std::lock_guard<std::mutex> held(lock_);
    name = portName_;
    baud = baudRate_;
  }
  boardPort_.close();
  lineAssembler_.reset();
  const bool open = boardPort_.open(name, baud, kBoardStopBits) == 0;
  boardPortOpen_.store(open);
  if (!open && !TSerialPort::devicePath(name).empty()) {
    debugOutput("Scoreboard link: the board port " + name + " cannot be opened");
  }
}

void TScoreboardExchangeThread::acceptClient() {
  TTcpConnection connection = listener_.accept();
  if (!connection.isOpen()) return;
  for (FeedClient& client : clients_) {
    if (!client.connection.isOpen()) {
      client.connection = std::move(connection);
      client.backlog.clear();
      clientCount_.fetch_add(1);
      return;
    }
  }
  // Every place is taken: the connection is shut down and closed here.
}

void TScoreboardExchangeThread::serviceClients() {
  uint8_t discard[kClientReadChunk];
  for (FeedClient& client : clients_) {
    if (!client.connection.isOpen()) continue;
    // Feed clients have nothing to say; what they send is read and dropped
    // so that a client that has gone is noticed.
    if (client.connection.receive(discard, sizeof discard) < 0) {
      dropClient(client);
      continue;
    }
    if (!client.backlog.empty()) {
      const std::string waiting = std::move(client.backlog);
      client.backlog.clear();
      sendToClient(client, waiting);
    }
  }
}

void TScoreboardExchangeThread::readBoardPort() {
  uint8_t bytes[kBoardReadChunk];
  const int count = boardPort_.read(bytes, sizeof bytes);
  if (count <= 0) return;
  lineAssembler_.feed(bytes, static_cast<size_t>(count),
                      [this](std::string_view line) { handleBoardLine(line); });
}

void TScoreboardExchangeThread::handleBoardLine(std::string_view line) {
  // The tests are independent: one line may match more than one.
  if (line.starts_with(kSendRequest)) writeBoard(kSendPrompt);
  if (line.starts_with(kBoardPrefix)) {
    if (const auto type = scanInt(line.substr(kBoardPrefix.size()))) {
      // Identified first: the main window answers the report with packets
      // for this board (its brightness), which must not be dropped.
      boardIdentified_.store(true);
      post(kBoardType, *type);
    }
  }
  if (line.starts_with(kStartAckPrefix)) post(kBoardStartAck, kBoardStartDelayMs);
  if (line.starts_with(kAckPrefix)) {
    if (const auto sequence = scanInt(line.substr(kAckPrefix.size()))) post(kBoardAck, *sequence);
  }
}

void TScoreboardExchangeThread::sendQueuedPacket() {
  std::string frame;
  {
    std::lock_guard<std::mutex> held(lock_);
    const std::span<const uint8_t> packet = queue_.front();
    if (packet.empty()) return;
    char header[32];
    const int headerLength =
        std::snprintf(header, sizeof header, kFrameFormat, static_cast<int>(packet.size()));
    frame.reserve(static_cast<size_t>(headerLength) + packet.size());
    frame.append(header, static_cast<size_t>(headerLength));
    frame.append(reinterpret_cast<const char*>(packet.data()), packet.size());
    queue_.pop();
  }
  writeBoard(frame);
}

void TScoreboardExchangeThread::sendFlagWhenSecondChanged(int64_t now) {
  const int64_t second = now / 1000;
  if (second == lastFlagSecond_) return;
  std::string record;
  {
    std::lock_guard<std::mutex> held(lock_);
    record = flagRecordLocked(now);
  }
  lastFlagSecond_ = second;
  emitRecords(record);
}

void TScoreboardExchangeThread::sendPassings() {
  std::string out;
  {
    std::lock_guard<std::mutex> held(lock_);
    out.swap(pendingRecords_);
    for (int n = 0; n < timing_.passingsPerCycle && ringRead_ != ringWrite_; ++n) {
      const int32_t index = ring_[ringRead_ % kPassingRing];
      ++ringRead_;
      const TCompetitor& passed = competitors_[static_cast<size_t>(index)];
      if (passed.transponderId == 0) continue;
      sortLocked();
      out += rmonitorPassing(passed);
      const size_t count = static_cast<size_t>(competitorCount_);
      for (size_t k = 0; k < count; ++k) {
        const Slot& slot = raceSlots_[k];
        if (slot == raceSent_[k] && slot.entry != index) continue;
        appendPositionRecordsLocked(competitors_[static_cast<size_t>(slot.entry)], true, out);
        raceSent_[k] = slot;
      }
      for (size_t k = 0; k < count; ++k) {
        const Slot& slot = bestSlots_[k];
        if (slot == bestSent_[k] && slot.entry != index) continue;
        appendPositionRecordsLocked(competitors_[static_cast<size_t>(slot.entry)], false, out);
        bestSent_[k] = slot;
      }
    }
  }
  if (!out.empty()) emitRecords(out);
}

void TScoreboardExchangeThread::sendFullRefresh() {
  const int64_t now = nowMs();
  std::string head;
  std::vector<std::string> parts;  // one per entry or slot
  int32_t lapsToGo = 0, timeToGo = 0, raceTime = 0;
  {
    std::lock_guard<std::mutex> held(lock_);
    head.swap(pendingRecords_);
    ringRead_ = ringWrite_;
    head += rmonitorInit(now);
    head += rmonitorRun(sessionNumber_);
    head += flagRecordLocked(now);
    lapsToGo = lapsToGo_;
    timeToGo = timeToGo_;
    raceTime = raceTime_;
    const size_t count = static_cast<size_t>(competitorCount_);
    parts.reserve(count * 3);
    for (size_t i = 0; i < count; ++i) {
      const TCompetitor& c = competitors_[i];
      parts.push_back(rmonitorCompetitor(c) + rmonitorPassing(c));
    }
    for (size_t k = 0; k < count; ++k) {
      std::string records;
      appendPositionRecordsLocked(competitors_[static_cast<size_t>(raceSlots_[k].entry)], true,
                                  records);
      parts.push_back(std::move(records));
    }
    for (size_t k = 0; k < count; ++k) {
      std::string records;
      appendPositionRecordsLocked(competitors_[static_cast<size_t>(bestSlots_[k].entry)], false,
                                  records);
      parts.push_back(std::move(records));
    }
  }
  lastFlagSecond_ = now / 1000;
  emitRecords(head);
  for (const std::string& part : parts) {
    if (!part.empty()) emitRecords(part);
    const int64_t later = nowMs();
    if (later / 1000 != lastFlagSecond_) {
      lastFlagSecond_ = later / 1000;
      emitRecords(rmonitorFlag(lapsToGo, timeToGo, later, raceTime));
    }
  }
}

void TScoreboardExchangeThread::emitRecords(std::string_view records) {
  for (FeedClient& client : clients_) {
    if (client.connection.isOpen()) sendToClient(client, records);
  }
  writeBoard(records);
}

void TScoreboardExchangeThread::sendToClient(FeedClient& client, std::string_view bytes) {
  // Bytes keep their order: while older ones wait, new ones queue behind.
  if (!client.backlog.empty()) {
    if (client.backlog.size() + bytes.size() > kClientBacklogLimit) {
      dropClient(client);
      return;
    }
    client.backlog.append(bytes);
    return;
  }
  const int sent =
      client.connection.send(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  if (sent < 0) {
    dropClient(client);
    return;
  }
  const size_t taken = static_cast<size_t>(sent);
  if (taken < bytes.size()) {
    // A client that stops reading is dropped once it owes too much, rather
    // than holding up the feed for every other client.
    if (bytes.size() - taken > kClientBacklogLimit) {
      dropClient(client);
      return;
    }
    client.backlog.assign(bytes.substr(taken));
  }
}

void TScoreboardExchangeThread::dropClient(FeedClient& client) {
  if (!client.connection.isOpen()) return;
  client.connection.shutdownAndClose();
  client.backlog.clear();
  client.backlog.shrink_to_fit();
  clientCount_.fetch_sub(1);
}

void TScoreboardExchangeThread::writeBoard(std::string_view bytes) {
  if (!boardPort_.isOpen() || bytes.empty()) return;
  boardPort_.write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                   kBoardWriteWaitMs);
}

void TScoreboardExchangeThread::post(uintptr_t kind, intptr_t value) {
  if (window_ != nullptr) window_->post(kMsgBoard, kind, value);
}

}  // namespace zz
