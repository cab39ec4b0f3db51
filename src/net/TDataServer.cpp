#include "net/TDataServer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "common/Cp1251.h"
#include "events/TEventCompetitor.h"
#include "events/TSessionsListItem.h"
#include "events/TZentorEvent.h"
#include "timing/IKartLookup.h"
#include "timing/TParticipant.h"
#include "timing/TSession.h"

namespace zz {

namespace {

constexpr size_t kReceiveBytes = 1u << 20;
constexpr int32_t kUnlimitedLapsAbove = 1000000;

// A name on the wire sits between double quotes and ends its line: a
// control character (a line break above all) would cut the message, so
// it becomes a blank. Quotes are kept as the name has them.
std::string wireName(const std::string& utf8) {
  std::string text = toCp1251(utf8);
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 32) c = ' ';
  }
  return text;
}

template <typename... Args>
void appendf(std::string& out, const char* format, Args... args) {
  char line[512];
  const int n = std::snprintf(line, sizeof line, format, args...);
  if (n > 0) out.append(line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
}

// Cuts a points value to an integer toward zero.
int32_t wholePoints(double value) { return static_cast<int32_t>(value); }

}  // namespace

TDataServer::TDataServer(std::recursive_mutex* sessionLock, IKartLookup* karts, uint16_t port)
    : sessionLock_(sessionLock), karts_(karts), port_(port) {}

TDataServer::~TDataServer() { stopAndJoin(); }

void TDataServer::setClientLimit(int limit) { clientLimit_ = std::clamp(limit, 0, kMaxClients); }

void TDataServer::setClock(std::function<int64_t()> clock) { clock_ = std::move(clock); }

void TDataServer::setSessionSource(std::function<TSession*()> displayed,
                                   std::function<int32_t()> resultsMode) {
  displayedSession_ = std::move(displayed);
  resultsMode_ = std::move(resultsMode);
}

int64_t TDataServer::now() const {
  if (clock_) return clock_();
  return static_cast<int64_t>(std::time(nullptr));
}

void TDataServer::setFlag(Flag flag) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  flags_[flag] = true;
}

// ---------------------------------------------------------------- setters

void TDataServer::setSession(TSession* session, int32_t order) {
  TSessionCopy copy;
  if (session != nullptr) {
    std::unique_lock<std::recursive_mutex> sessionGuard;
    if (sessionLock_ != nullptr) sessionGuard = std::unique_lock<std::recursive_mutex>(*sessionLock_);
    copy.present = true;
    copy.number = session->sessionNumber();
    const int32_t count = session->participantCount();
    const TParticipant* leader = session->participantAt(0, 1);
    copy.currentLap = (count > 0 && leader != nullptr) ? leader->lapCount() + 1 : 0;
    copy.lapLimit = session->lapLimit() > kUnlimitedLapsAbove ? 0 : session->lapLimit();
    copy.elapsed = session->elapsedSeconds();
    copy.timeLimit = session->timeLimit();
    const int32_t rowOrder = order == 1 ? 1 : 0;
    for (int32_t i = 0; i < count; ++i) {
      const TParticipant* p = session->participantAt(i, rowOrder);
      if (p == nullptr) continue;
      TSessionRow row;
      row.kartNumber = p->kartNumber();
      row.name = wireName(p->pilotName());
      row.bestLap = p->bestLap();
      row.lastLap = p->lastLap();
      row.laps = p->lapCount();
      row.diff = p->raceGapValue();
      row.diffQual = p->gapToBestMs();
      copy.rows.push_back(std::move(row));
    }
  }
  std::lock_guard<std::recursive_mutex> guard(lock_);
  session_ = std::move(copy);
  order_ = order;
}

void TDataServer::notify(int32_t kind) {
  switch (kind) {
    case 1: setFlag(kSessionStart); break;
    case 2: setFlag(kSessionEnd); break;
    case 3: setFlag(kSessionUpdate); break;
    case 4: setFlag(kRuntime); break;
    default: break;
  }
}

void TDataServer::setEvent(TZentorEvent* event) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  event_ = event;
  if (event_ == nullptr) {
    // No event, no pages to turn: the display keeps the last page it got
    // until it leaves the event's mode.
    nextPageTime_ = 0;
    pageIndex_ = -1;
  }
}

void TDataServer::setDisplayMode(int32_t mode) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  displayMode_ = mode;
  flags_[kDisplayModeChanged] = true;
}

void TDataServer::loadPreparation(int32_t offset) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (event_ == nullptr) return;
  for (TPreparationBlock& block : preparation_) block = TPreparationBlock{};
  const int32_t current = event_->nextSession;
  if (current != -1) {
    for (int32_t b = 0; b < 2; ++b) {
      const int32_t index = current + offset + b;
      if (index < 0 || index >= event_->sessionCount()) continue;
      const TSessionsListItem& planned = *event_->sessions[static_cast<size_t>(index)];
      TPreparationBlock& block = preparation_[static_cast<size_t>(b)];
      block.runNumber = planned.number;
      const int32_t karts = std::min(event_->kartCount(), static_cast<int32_t>(kMaxPreparationItems));
      for (int32_t i = 0; i < karts; ++i) {
        int32_t kartNumber = 0;
        if (karts_ != nullptr) kartNumber = karts_->getKartById(event_->kartIdAt(i)).kartNum;
        std::string name;
        if (static_cast<size_t>(i) < planned.slots.size()) {
          const TEventCompetitor* c = event_->findCompetitor(planned.slots[static_cast<size_t>(i)].competitorId);
          if (c != nullptr) name = c->name;
        }
        block.items.emplace_back(kartNumber, std::move(name));
      }
    }
  }
  flags_[kPreparation] = true;
}

void TDataServer::resultsModeChanged(int32_t mode) { loadEventResults(mode); }

void TDataServer::loadEventResults(int32_t order) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (event_ == nullptr) return;
  event_->rebuildPresentationView(order == 1 ? 1 : 0);
  const int32_t firstQual = event_->qualList.empty() || event_->qualList.front() == nullptr
                                ? 0 : event_->qualList.front()->qualResult;
  eventResults_.clear();
  for (const TEventCompetitor* c : event_->presentationView) {
    if (static_cast<int>(eventResults_.size()) >= kMaxEventResults) break;
    TEventResultItem item;
    if (c != nullptr) {
      item.id = c->id;
      item.name = c->name;
      item.points = wholePoints(c->totalPoints());
      item.penalty = wholePoints(c->penalty);
      item.qualTime = c->qualResult;
      item.extraQualTime = c->extraQualResult;
      item.bestLap = c->bestTime();
      bool qualified = false;
      for (const TEventCompetitor* q : event_->qualList) qualified = qualified || q == c;
      item.qualDiff = qualified ? c->qualResult - firstQual : 0;
      item.runsCount = c->scoredRuns();
    }
    eventResults_.push_back(std::move(item));
  }
  flags_[kEventResults] = true;
}

void TDataServer::lockTable() { lock_.lock(); }
void TDataServer::unlockTable() { lock_.unlock(); }

void TDataServer::setTopRate(int32_t index, int32_t kartNumber, const std::string& name, int32_t result) {
  if (index < 0 || index >= kTopRateCount) return;
  std::lock_guard<std::recursive_mutex> guard(lock_);
  topRates_[static_cast<size_t>(index)] = TTopRateItem{kartNumber, name, result};
}

void TDataServer::setBestDayCount(int32_t count) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  bestDayCount_ = std::clamp(count, 0, static_cast<int32_t>(kTopRateCount));
  flags_[kBestDay] = true;
}

// ---------------------------------------------------------------- observer

void TDataServer::heatStarted(TSession& session, int32_t /*number*/) {
  bool eventOpen;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    eventOpen = event_ != nullptr;
  }
  if (eventOpen) loadPreparation(0);
  setSession(&session, resultsMode_ ? resultsMode_() : 0);
  notify(1);
  // The new heat's number and limits go out at once, before its first
  // standings.
  notify(3);
}

void TDataServer::heatFinished(TSession& session) {
  const int32_t order = resultsMode_ ? resultsMode_() : 0;
  setSession(&session, order);
  notify(3);
  notify(2);
  bool eventOpen;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    eventOpen = event_ != nullptr;
  }
  if (eventOpen) {
    loadEventResults(order);
    loadPreparation(0);
  }
}

void TDataServer::standingsChanged() {
  TSession* session = displayedSession_ ? displayedSession_() : nullptr;
  setSession(session, resultsMode_ ? resultsMode_() : 0);
  notify(3);
}

void TDataServer::clockTicked(int32_t seconds) {
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    session_.elapsed = seconds;
  }
  notify(4);
}

// ---------------------------------------------------------------- thread

void TDataServer::execute() {
  receiveBuffer_.assign(kReceiveBytes, 0);
  const int port = listener_.listen(port_, 0, kMaxClients);
  listenResult_.store(port < 0 ? -1 : port);
  if (port < 0) return;  // the program goes on without it; the owner tells the operator
  boundPort_.store(static_cast<uint16_t>(port));

  while (true) {
    acceptClients();
    readClients();
    if (!sleepFor(std::chrono::milliseconds(50))) break;

    std::array<bool, kFlagCount> due{};
    {
      std::lock_guard<std::recursive_mutex> guard(lock_);
      due = flags_;
      flags_.fill(false);
    }
    const int64_t t = now();
    if (due[kPreparation]) {
      std::lock_guard<std::recursive_mutex> guard(lock_);
      sendToAll(preparationText());
    }
    {
      std::lock_guard<std::recursive_mutex> guard(lock_);
      const bool pageTurn = nextPageTime_ != 0 && t >= nextPageTime_;
      if (due[kEventResults] || pageTurn) sendToAll(eventResultsText(pageTurn));
    }
    if (due[kDisplayModeChanged]) {
      std::string text;
      {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        appendf(text, "\r\nSCOREBOARD_DISPLAY_MODE:%d\r\n", displayMode_);
      }
      sendToAll(text);
    }
    if (due[kSessionStart]) {
      std::string text;
      {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        appendf(text, "\r\nSESSION_START:%d\r\n", session_.present ? session_.number : 0);
      }
      sendToAll(text);
    }
    if (due[kSessionUpdate]) {
      std::string text;
      {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        text = sessionUpdateText();
      }
      sendToAll(text);
    }
    if (due[kRuntime]) {
      std::string text;
      {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (session_.present) appendf(text, "\r\nSESSION_RUNTIME:%d,%d\r\n", session_.elapsed, session_.timeLimit);
      }
      if (!text.empty()) sendToAll(text);
    }
    if (due[kSessionEnd]) sendToAll("\r\nSESSION_END\r\n");
    if (due[kBestDay]) {
      std::string text;
      {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        text = bestDayText();
      }
      sendToAll(text);
    }
    if (t - lastPing_ >= kPingSeconds) {
      lastPing_ = t;
      sendToAll("\r\nPING\r\n");
    }
  }

  for (TClient& client : clients_) closeClient(client);
  listener_.close();
  boundPort_.store(0);
}

void TDataServer::acceptClients() {
  // Every waiting connection is taken each turn: a burst of connections
  // must not keep the real clients waiting for one turn each.
  while (true) {
    TTcpConnection connection = listener_.accept();
    if (!connection.isOpen()) return;
    TClient* slot = nullptr;
    for (int i = 0; i < clientLimit_; ++i) {
      if (!clients_[static_cast<size_t>(i)].connection.isOpen()) {
        slot = &clients_[static_cast<size_t>(i)];
        break;
      }
    }
    if (slot == nullptr) {
      connection.shutdownAndClose();  // every place is taken
      continue;
    }
    slot->connection = std::move(connection);
    slot->pending.clear();
    clientCount_.fetch_add(1);
    std::string greeting;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    appendf(greeting, "\r\nHELLO\r\nSCOREBOARD_DISPLAY_MODE:%d\r\n", displayMode_);
    queueTo(*slot, greeting);
    flags_[kSessionUpdate] = true;
    flags_[kBestDay] = true;
    if (displayMode_ != 0) {
      flags_[kPreparation] = true;
      flags_[kEventResults] = true;
    }
  }
}

void TDataServer::readClients() {
  for (TClient& client : clients_) {
    if (!client.connection.isOpen()) continue;
    // What a client sends means nothing here; it is read so that its
    // closing is seen.
    int n;
    do {
      n = client.connection.receive(receiveBuffer_.data(), receiveBuffer_.size());
    } while (n > 0);
    if (n < 0) {
      closeClient(client);
      continue;
    }
    flush(client);
  }
}

void TDataServer::sendToAll(const std::string& message) {
  for (TClient& client : clients_) {
    if (client.connection.isOpen()) queueTo(client, message);
  }
}

void TDataServer::queueTo(TClient& client, const std::string& message) {
  client.pending += message;
  flush(client);
  // A client that stops reading would hold its backlog for ever.
  if (client.pending.size() > kMaxPendingBytes) closeClient(client);
}

void TDataServer::flush(TClient& client) {
  while (!client.pending.empty() && client.connection.isOpen()) {
    const int n = client.connection.send(reinterpret_cast<const uint8_t*>(client.pending.data()),
                                         client.pending.size());
    if (n < 0) {
      closeClient(client);
      return;
    }
    if (n == 0) return;
    client.pending.erase(0, static_cast<size_t>(n));
  }
}

void TDataServer::closeClient(TClient& client) {
  if (!client.connection.isOpen()) return;
  client.connection.shutdownAndClose();
  client.pending.clear();
  client.pending.shrink_to_fit();
  clientCount_.fetch_sub(1);
}

// ---------------------------------------------------------------- messages

std::string TDataServer::sessionUpdateText() {
  std::string text = "\r\nSESSION_UPDATE_START\r\n";
  appendf(text, "SESSION_SORT:%d\r\n", order_);
  if (session_.present) {
    appendf(text, "SESSION_NUM:%d\r\n", session_.number);
    appendf(text, "SESSION_LAPS:%d,%d\r\n", session_.currentLap, session_.lapLimit);
    int32_t pos = 1;
    for (const TSessionRow& row : session_.rows) {
      appendf(text, "SESSION_ITEM: POS:%d NUM:%d NAME:\"", pos++, row.kartNumber);
      text += row.name;
      appendf(text, "\" BESTLAP:%d LASTLAP:%d LAPS:%d DIFF:%d DIFFQUAL:%d\r\n", row.bestLap,
              row.lastLap, row.laps, row.diff, row.diffQual);
    }
  }
  text += "SESSION_UPDATE_END\r\n";
  return text;
}

std::string TDataServer::eventResultsText(bool pageTurn) {
  const int32_t count = static_cast<int32_t>(eventResults_.size());
  const int32_t pages = (count + kPageSize - 1) / kPageSize;
  if (pageTurn || pageIndex_ == -1 || nextPageTime_ == 0) {
    ++pageIndex_;
    if (pageIndex_ >= pages) pageIndex_ = 0;
    nextPageTime_ = pages >= 2 ? now() + kPageSeconds : 0;
  } else if (pageIndex_ >= pages) {
    // The results shrank below the page on the wire.
    pageIndex_ = 0;
  }
  std::string text = "EVENT_RESULTS_START\r\n";
  const int32_t first = pageIndex_ * kPageSize;
  for (int32_t i = first; i < count && i < first + kPageSize; ++i) {
    const TEventResultItem& r = eventResults_[static_cast<size_t>(i)];
    appendf(text, "EVENT_RESULT ID:%d POS:%d NAME:\"", r.id, i + 1);
    text += wireName(r.name);
    appendf(text, "\" POINTS:%d PENALTY:%d QUALTIME:%d EXTRAQUALTIME:%d BESTLAP:%d QUALDIFF:%d RUNSCOUNT:%d\r\n",
            r.points, r.penalty, r.qualTime, r.extraQualTime, r.bestLap, r.qualDiff, r.runsCount);
  }
  text += "EVENT_RESULTS_END\r\n";
  return text;
}

std::string TDataServer::preparationText() {
  std::string text = "\r\nPREPARATION_START\r\n";
  for (int b = 0; b < 2; ++b) {
    const TPreparationBlock& block = preparation_[static_cast<size_t>(b)];
    appendf(text, "PREPARATION_BLOCK_START:%d\r\n", b);
    appendf(text, "PREPARATION_RUN_NUM:%d\r\n", block.runNumber);
    for (const auto& [kartNumber, name] : block.items) {
      appendf(text, "PREPARATION_ITEM NUM:%d NAME:\"", kartNumber);
      text += wireName(name);
      text += "\"\r\n";
    }
    text += "PREPARATION_BLOCK_END\r\n";
  }
  text += "PREPARATION_END\r\n";
  return text;
}

std::string TDataServer::bestDayText() {
  std::string text = "\r\nBESTDAY_START\r\n";
  for (int32_t i = 0; i < kTopRateCount; ++i) {
    const bool filled = i < bestDayCount_;
    const TTopRateItem empty;
    const TTopRateItem& item = filled ? topRates_[static_cast<size_t>(i)] : empty;
    appendf(text, "BESTDAY_ITEM POS:%d NUM:%d NAME:\"", i, item.kartNumber);
    text += wireName(item.name);
    appendf(text, "\" RESULT:%d\r\n", item.result);
  }
  text += "BESTDAY_END\r\n";
  return text;
}

}  // namespace zz
