#include "scoreboard/TScoreboardExchangeThread.h"

#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <span>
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

// A standings packet: only the newest waiting one is worth sending.
constexpr std::string_view kStandingsPrefix = "SCOREBOARD:0,";

bool isStandingsPacket(std::span<const uint8_t> packet) {
  return packet.size() >= kStandingsPrefix.size() &&
         std::equal(kStandingsPrefix.begin(), kStandingsPrefix.end(), packet.begin());
}

// No kart number: the transponder is in no kart record.
bool noKartNumber(const std::string& text) { return text.empty() || text == "0"; }

std::string lowerCase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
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

std::optional<TScoreboardExchangeThread::TFeedCharset> TScoreboardExchangeThread::parseFeedCharset(
    const std::string& text) {
  const std::string value = lowerCase(text);
  if (value.empty() || value == kFeedCharsetCp1251) return TFeedCharset::kCp1251;
  if (value == kFeedCharsetUtf8 || value == "utf-8") return TFeedCharset::kUtf8;
  return std::nullopt;
}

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
    flag_ = TFeedFlag::kGreen;
  }
  refreshFeed(static_cast<int32_t>(now / 1000 - startTime), order);
  phase_.store(Phase::kRunning);
}

void TScoreboardExchangeThread::finishFeed() {
  std::lock_guard<std::mutex> held(lock_);
  if (phase_.load() != Phase::kRunning) return;
  flag_ = TFeedFlag::kFinish;
  phase_.store(Phase::kFinishing);
}

void TScoreboardExchangeThread::stopFeed() { phase_.store(Phase::kIdle); }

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
  const std::span<const uint8_t> packet(bytes, length);
  if (isStandingsPacket(packet)) queue_.eraseIf(isStandingsPacket);
  return queue_.push(bytes, length);
}

void TScoreboardExchangeThread::registerCompetitor(const std::string& registration,
                                                   const std::string& number,
                                                   int32_t transponderId,
                                                   const std::string& firstName,
                                                   const std::string& lastName,
                                                   const std::string& nationality,
                                                   uint32_t sinceStartMs) {
  if (phase_.load() == Phase::kIdle) return;
  std::lock_guard<std::mutex> held(lock_);
  if (competitorCount_ >= static_cast<int32_t>(kMaxCompetitors)) return;
  const int32_t index = competitorCount_++;
  TCompetitor& c = competitors_[static_cast<size_t>(index)];
  c = TCompetitor();
  c.transponderId = static_cast<uint32_t>(transponderId);
  // Two karts without a record must not both be "0" to the clients.
  const bool withoutKart = noKartNumber(number);
  c.registration = withoutKart || noKartNumber(registration)
                       ? rmonitorUnknownRegistration(c.transponderId)
                       : rmonitorText(registration, kRMonitorRegistrationChars);
  c.number = withoutKart ? rmonitorUnknownNumber(c.transponderId)
                         : rmonitorText(number, kRMonitorNumberChars);
  c.firstName = rmonitorText(firstName, kRMonitorFirstNameChars);
  c.lastName = rmonitorText(lastName, kRMonitorLastNameChars);
  c.nationality = rmonitorText(nationality, kRMonitorNationalityChars);
  c.classNumber = kRMonitorClass;
  c.totalTime = sinceStartMs;
  raceSlots_[static_cast<size_t>(index)].entry = index;
  bestSlots_[static_cast<size_t>(index)].entry = index;
  sortLocked();
  pendingRecords_ += rmonitorCompetitor(c);
}

void TScoreboardExchangeThread::reportPassing(int32_t transponderId, int64_t lastLapMs,
                                              int64_t sinceStartMs, int32_t lapCount) {
  if (phase_.load() == Phase::kIdle) return;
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

void TScoreboardExchangeThread::addFlagLocked(int64_t now, Records& out) const {
  out.feed += rmonitorFlag(lapsToGo_, timeToGo_, now, raceTime_, rmonitorFlagText(flag_));
  out.board += rmonitorFlag(lapsToGo_, timeToGo_, now, raceTime_, kBoardFlagText);
}

TScoreboardExchangeThread::Records TScoreboardExchangeThread::pictureLocked(int64_t now) const {
  Records out;
  out.add(rmonitorInit(now));
  out.add(rmonitorRun(sessionNumber_));
  addFlagLocked(now, out);
  const size_t count = static_cast<size_t>(competitorCount_);
  for (size_t i = 0; i < count; ++i) out.add(rmonitorCompetitor(competitors_[i]));
  std::string places;
  for (size_t k = 0; k < count; ++k) {
    appendPositionRecordsLocked(competitors_[static_cast<size_t>(raceSlots_[k].entry)], true,
                                places);
  }
  for (size_t k = 0; k < count; ++k) {
    appendPositionRecordsLocked(competitors_[static_cast<size_t>(bestSlots_[k].entry)], false,
                                places);
  }
  out.add(places);
  return out;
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
  } else {
    retryBoardPort();
  }
  flushBoard();
  const int64_t now = nowMs();
  if (phase_.load() != Phase::kIdle) sendFlagWhenSecondChanged(now);
  // The refresh before the passings: its picture already names every
  // competitor, and the passings still waiting follow it.
  if (fullRefresh_.exchange(false)) sendFullRefresh();
  sendPassings();
  if (sendInit_.exchange(false)) {
    Records init;
    init.add(rmonitorInit(now));
    emitRecords(init);
  }
  // What this turn produced starts on its way at once.
  flushBoard();
  cycles_.fetch_add(1);
}

void TScoreboardExchangeThread::setBoardPortState(TBoardPortState state) {
  if (boardPortState_.exchange(state) == state) return;
  if (state == kPortFailed) {
    std::string name;
    {
      std::lock_guard<std::mutex> held(lock_);
      name = portName_;
    }
    debugOutput("Scoreboard link: the board port " + name +
                " cannot be used; it is tried again every few seconds");
  }
  post(kBoardPortChanged, state);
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
  // Whatever waited for the old port was meant for the board as it was.
  boardUnit_.clear();
  boardUnitSent_ = 0;
  promptOwed_ = false;
  boardText_.clear();
  boardTextBytes_ = 0;
  const bool open = boardPort_.open(name, baud, kBoardStopBits) == 0;
  boardPortOpen_.store(open);
  // 8N2: eleven bits a byte on the line.
  unsigned long bitsPerSecond = 0;
  std::from_chars(baud.data(), baud.data() + baud.size(), bitsPerSecond);
  boardBytesPerSecond_ = static_cast<double>(bitsPerSecond) / 11.0;
  boardCredit_ = 0;
  boardCreditAt_ = std::chrono::steady_clock::now();
  // About two seconds of the port's time, at least kBoardTextBacklog.
  boardTextLimit_ = std::max<size_t>(kBoardTextBacklog, bitsPerSecond / 11 * 2);
  updateBoardBacklog();
  if (open) {
    setBoardPortState(kPortOpen);
  } else if (TSerialPort::devicePath(name).empty()) {
    setBoardPortState(kPortNone);
  } else {
    nextBoardRetry_ = std::chrono::steady_clock::now() + timing_.boardRetry;
    setBoardPortState(kPortFailed);
  }
}

void TScoreboardExchangeThread::retryBoardPort() {
  if (boardPort_.isOpen() || boardPortState_.load() != kPortFailed) return;
  if (std::chrono::steady_clock::now() < nextBoardRetry_) return;
  openBoardPort();
}

void TScoreboardExchangeThread::boardPortFailed() {
  // A board behind a port that came back must report itself again.
  boardIdentified_.store(false);
  boardPort_.close();
  boardPortOpen_.store(false);
  boardUnit_.clear();
  boardUnitSent_ = 0;
  promptOwed_ = false;
  boardText_.clear();
  boardTextBytes_ = 0;
  updateBoardBacklog();
  nextBoardRetry_ = std::chrono::steady_clock::now() + timing_.boardRetry;
  setBoardPortState(kPortFailed);
}

void TScoreboardExchangeThread::acceptClient() {
  TTcpConnection connection = listener_.accept();
  if (!connection.isOpen()) return;
  for (size_t i = 0; i < feedClientLimit_; ++i) {
    FeedClient& client = clients_[i];
    if (!client.connection.isOpen()) {
      client.connection = std::move(connection);
      client.backlog.clear();
      clientCount_.fetch_add(1);
      // A client that comes in mid-heat learns the competitors at once, on
      // its own: the others have them already.
      if (phase_.load() != Phase::kIdle) {
        std::string picture;
        {
          std::lock_guard<std::mutex> held(lock_);
          picture = pictureLocked(nowMs()).feed;
        }
        sendToClient(client, forClients(picture));
      }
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
  if (!boardPort_.isOpen()) return;
  uint8_t bytes[kBoardReadChunk];
  const int count = boardPort_.read(bytes, sizeof bytes);
  // A device that is gone reads as nothing; only the hang-up tells.
  if (count < 0 || (count == 0 && boardPort_.hungUp())) {
    boardPortFailed();
    return;
  }
  if (count == 0) return;
  lineAssembler_.feed(bytes, static_cast<size_t>(count),
                      [this](std::string_view line) { handleBoardLine(line); });
}

void TScoreboardExchangeThread::handleBoardLine(std::string_view line) {
  // The tests are independent: one line may match more than one.
  if (line.starts_with(kSendRequest)) promptOwed_ = true;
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
  std::lock_guard<std::mutex> held(lock_);
  const std::span<const uint8_t> packet = queue_.front();
  if (packet.empty()) return;
  char header[32];
  const int headerLength =
      std::snprintf(header, sizeof header, kFrameFormat, static_cast<int>(packet.size()));
  boardUnit_.clear();
  boardUnit_.reserve(static_cast<size_t>(headerLength) + packet.size());
  boardUnit_.append(header, static_cast<size_t>(headerLength));
  boardUnit_.append(reinterpret_cast<const char*>(packet.data()), packet.size());
  boardUnitSent_ = 0;
  queue_.pop();
}

size_t TScoreboardExchangeThread::boardAllowance() {
  // The driver would take far more than the line carries (a pseudo-terminal
  // some 18 KiB, a USB adapter several KiB): bytes parked there are out of
  // reach, so a newer standings packet could not take an older one's place
  // and the board would lag by seconds. Writes follow the line's speed.
  if (boardBytesPerSecond_ <= 0) return SIZE_MAX;
  const auto now = std::chrono::steady_clock::now();
  const double seconds = std::chrono::duration<double>(now - boardCreditAt_).count();
  boardCreditAt_ = now;
  const double burst = std::max(kBoardMinBurst, boardBytesPerSecond_ * kBoardBurstSeconds);
  boardCredit_ = std::min(burst, boardCredit_ + seconds * boardBytesPerSecond_);
  return static_cast<size_t>(boardCredit_);
}

void TScoreboardExchangeThread::flushBoard() {
  if (!boardPort_.isOpen()) return;
  size_t allowance = boardAllowance();
  while (allowance > 0) {
    if (boardUnitSent_ >= boardUnit_.size()) {
      boardUnit_.clear();
      boardUnitSent_ = 0;
      bool frameWaits = false;
      if (boardIdentified_.load()) {
        std::lock_guard<std::mutex> held(lock_);
        frameWaits = !queue_.empty();
      }
      if (promptOwed_) {
        // The board waits for the prompt before it sends; it goes first,
        // but never into the middle of another unit.
        boardUnit_.assign(kSendPrompt);
        promptOwed_ = false;
      } else if (frameWaits && (!boardFrameLast_ || boardText_.empty())) {
        // Frames and records take turns, so neither starves the other on a
        // slow port.
        sendQueuedPacket();
        boardFrameLast_ = true;
      } else if (!boardText_.empty()) {
        boardUnit_ = std::move(boardText_.front());
        boardText_.pop_front();
        boardTextBytes_ -= boardUnit_.size();
        boardFrameLast_ = false;
      }
      if (boardUnit_.empty()) break;
    }
    const size_t chunk = std::min(boardUnit_.size() - boardUnitSent_, allowance);
    const int written = boardPort_.write(
        reinterpret_cast<const uint8_t*>(boardUnit_.data()) + boardUnitSent_, chunk, 0);
    if (written < 0) {
      boardPortFailed();
      return;
    }
    boardUnitSent_ += static_cast<size_t>(written);
    allowance -= static_cast<size_t>(written);
    if (boardBytesPerSecond_ > 0) boardCredit_ -= written;
    // The port's buffer is full: the rest of this unit goes first next
    // time, as it does when the line's share is used up.
    if (static_cast<size_t>(written) < chunk) break;
  }
  updateBoardBacklog();
}

void TScoreboardExchangeThread::updateBoardBacklog() {
  boardBacklog_.store(boardUnit_.size() - boardUnitSent_ + boardTextBytes_);
}

void TScoreboardExchangeThread::sendFlagWhenSecondChanged(int64_t now) {
  const int64_t second = now / 1000;
  if (second == lastFlagSecond_) return;
  Records record;
  {
    std::lock_guard<std::mutex> held(lock_);
    addFlagLocked(now, record);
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
  if (out.empty()) return;
  Records records;
  records.add(out);
  emitRecords(records);
}

void TScoreboardExchangeThread::sendFullRefresh() {
  const int64_t now = nowMs();
  Records picture;
  {
    std::lock_guard<std::mutex> held(lock_);
    // The picture names every competitor; their "$A" need not go twice.
    pendingRecords_.clear();
    picture = pictureLocked(now);
    const size_t count = static_cast<size_t>(competitorCount_);
    std::copy(raceSlots_.begin(), raceSlots_.begin() + static_cast<std::ptrdiff_t>(count),
              raceSent_.begin());
    std::copy(bestSlots_.begin(), bestSlots_.begin() + static_cast<std::ptrdiff_t>(count),
              bestSent_.begin());
  }
  lastFlagSecond_ = now / 1000;
  emitRecords(picture);
}

std::string TScoreboardExchangeThread::forClients(const std::string& utf8) const {
  return feedCharset_.load() == TFeedCharset::kUtf8 ? utf8 : toCp1251(utf8);
}

void TScoreboardExchangeThread::emitRecords(const Records& records) {
  if (!records.feed.empty() && clientCount_.load() > 0) {
    const std::string bytes = forClients(records.feed);
    for (FeedClient& client : clients_) {
      if (client.connection.isOpen()) sendToClient(client, bytes);
    }
  }
  // The boards' font is cp1251.
  if (!records.board.empty()) writeBoardText(toCp1251(records.board));
}

void TScoreboardExchangeThread::sendToClient(FeedClient& client, std::string_view bytes) {
  // Bytes keep their order: while older ones wait, new ones queue behind.
  if (!client.backlog.empty()) {
    if (client.backlog.size() + bytes.size() > kClientBacklogLimit) {
      dropLaggingClient(client);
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
      dropLaggingClient(client);
      return;
    }
    client.backlog.assign(bytes.substr(taken));
  }
}

void TScoreboardExchangeThread::dropLaggingClient(FeedClient& client) {
  if (!client.connection.isOpen()) return;
  // What it owes is of no use any more: the connection is reset at once
  // instead of trickling the kernel's buffer out to a reader that stalled.
  const linger abort{1, 0};
  ::setsockopt(client.connection.descriptor(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  dropClient(client);
}

void TScoreboardExchangeThread::dropClient(FeedClient& client) {
  if (!client.connection.isOpen()) return;
  client.connection.shutdownAndClose();
  client.backlog.clear();
  client.backlog.shrink_to_fit();
  clientCount_.fetch_sub(1);
}

void TScoreboardExchangeThread::writeBoardText(std::string_view bytes) {
  if (!boardPort_.isOpen()) return;
  // A port slower than the feed loses whole records, never parts of them.
  while (!bytes.empty()) {
    const size_t end = bytes.find("\r\n");
    const size_t length = end == std::string_view::npos ? bytes.size() : end + 2;
    const std::string_view record = bytes.substr(0, length);
    bytes.remove_prefix(length);
    if (boardTextBytes_ + record.size() > boardTextLimit_) {
      boardRecordsDropped_.fetch_add(1);
      continue;
    }
    boardText_.emplace_back(record);
    boardTextBytes_ += record.size();
  }
  updateBoardBacklog();
}

void TScoreboardExchangeThread::post(uintptr_t kind, intptr_t value) {
  if (window_ != nullptr) window_->post(kMsgBoard, kind, value);
}

}  // namespace zz
