#include "net/TDataClient.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "common/Cp1251.h"
#include "common/Messages.h"
#include "platform/TMessageTarget.h"
#include "platform/TSocketAddress.h"
#include "platform/TTcpConnection.h"

namespace zz {

namespace {

constexpr size_t kReceiveBytes = 1u << 20;
constexpr int kConnectTimeoutMs = 1000;
constexpr int32_t kUnlimitedTime = 2147483647;

enum Kind : uintptr_t {
  kSessionDone = 0, kConnected = 1, kConnecting = 2, kBestDayDone = 3, kRuntime = 4,
  kDisplayMode = 5, kEventResultsDone = 6, kPreparationDone = 7
};

bool startsWith(std::string_view line, std::string_view prefix) {
  return line.substr(0, prefix.size()) == prefix;
}

// "KEY:%d" or "KEY:%d,%d" as the whole line: the numbers after the prefix.
int scanNumbers(std::string_view line, std::string_view prefix, int32_t* a, int32_t* b) {
  if (!startsWith(line, prefix)) return 0;
  const std::string rest(line.substr(prefix.size()));
  return b == nullptr ? std::sscanf(rest.c_str(), "%d", a) : std::sscanf(rest.c_str(), "%d,%d", a, b);
}

std::string nameOf(std::string_view line) { return fromCp1251(TDataLineReader::nameField(line)); }

int32_t fieldOr(std::string_view line, std::string_view key, int32_t otherwise) {
  return TDataLineReader::intField(line, key).value_or(otherwise);
}

}  // namespace

TDataClient::TDataClient(uint16_t port)
    : port_(port), reader_([this](std::string_view line) { handleLine(line); }) {}

TDataClient::~TDataClient() { stopAndJoin(); }

void TDataClient::setServer(const std::string& host, TMessageTarget* window) {
  std::lock_guard<std::mutex> guard(lock_);
  host_ = host;
  window_ = window;
  reconnect_ = true;
}

TSessionData TDataClient::copySessionData() const {
  std::lock_guard<std::mutex> guard(lock_);
  return session_;
}

TBestDayResults TDataClient::copyBestDay() const {
  std::lock_guard<std::mutex> guard(lock_);
  return bestDay_;
}

TEventResults TDataClient::copyEventResults() const {
  std::lock_guard<std::mutex> guard(lock_);
  return eventResults_;
}

TEventPreparation TDataClient::copyPreparation() const {
  std::lock_guard<std::mutex> guard(lock_);
  return preparation_;
}

int32_t TDataClient::displayMode() const {
  std::lock_guard<std::mutex> guard(lock_);
  return displayMode_;
}

void TDataClient::post(uintptr_t kind, intptr_t value) {
  TMessageTarget* window;
  {
    std::lock_guard<std::mutex> guard(lock_);
    window = window_;
  }
  if (window != nullptr) window->post(kMsgDataClient, kind, value);
}

void TDataClient::execute() {
  std::vector<uint8_t> buffer(kReceiveBytes);
  while (!stopRequested()) {
    post(kConnecting);
    std::string host;
    {
      std::lock_guard<std::mutex> guard(lock_);
      host = host_;
      reconnect_ = false;
    }
    const std::optional<uint32_t> ip = TSocketAddress::parseIp(host);
    TTcpConnection connection;
    if (ip) connection = TTcpConnection::connectTo(TSocketAddress{*ip, port_}, kConnectTimeoutMs);
    if (!connection.isOpen()) {
      if (!sleepFor(std::chrono::milliseconds(1000))) break;
      continue;
    }
    post(kConnected);
    reader_.reset();
    while (!stopRequested()) {
      {
        std::lock_guard<std::mutex> guard(lock_);
        if (reconnect_) break;
      }
      int n;
      do {
        n = connection.receive(buffer.data(), buffer.size());
        if (n > 0) reader_.feed(buffer.data(), static_cast<size_t>(n));
      } while (n > 0);
      if (n < 0) break;
      if (!sleepFor(std::chrono::milliseconds(50))) break;
    }
    connection.shutdownAndClose();
    if (!sleepFor(std::chrono::milliseconds(100))) break;
  }
}

void TDataClient::handleLine(std::string_view line) {
  int32_t a = 0;
  int32_t b = 0;
  intptr_t value = 0;
  int kind = -1;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (scanNumbers(line, "SESSION_RUNTIME:", &a, &b) == 2) {
      session_.timeValue = b == kUnlimitedTime ? a : std::max(b - a, 0);
      kind = kRuntime;
    } else if (scanNumbers(line, "SESSION_NUM:", &a, nullptr) == 1) {
      session_.sessionNumber = a;
    } else if (scanNumbers(line, "SESSION_LAPS:", &a, &b) == 2) {
      session_.currentLap = std::min(a, b);
      session_.lapLimit = b;
    } else if (startsWith(line, "SESSION_START")) {
      session_ = TSessionData{};
      if (scanNumbers(line, "SESSION_START:", &a, nullptr) == 1) session_.sessionNumber = a;
      kind = kSessionDone;
    } else if (line == "SESSION_UPDATE_START") {
      session_.rows = {};
    } else if (scanNumbers(line, "SESSION_SORT:", &a, nullptr) == 1) {
      session_.sort = a;
    } else if (startsWith(line, "SESSION_ITEM")) {
      const int32_t pos = fieldOr(line, "POS", 0);
      if (pos >= 1 && pos <= TSessionData::kRows) {
        TSessionDataItem& row = session_.rows[static_cast<size_t>(pos - 1)];
        row.kartNumber = fieldOr(line, "NUM", row.kartNumber);
        row.bestLap = fieldOr(line, "BESTLAP", row.bestLap);
        row.name = nameOf(line);
        row.lastLap = fieldOr(line, "LASTLAP", row.lastLap);
        const int32_t laps = fieldOr(line, "LAPS", 0);
        if (laps > 0) row.laps = laps;
        row.gap = fieldOr(line, "DIFF", row.gap);
        row.qualGap = fieldOr(line, "DIFFQUAL", row.qualGap);
      }
    } else if (line == "SESSION_UPDATE_END") {
      kind = kSessionDone;
    } else if (line == "BESTDAY_START") {
      bestDay_ = TBestDayResults{};
    } else if (startsWith(line, "BESTDAY_ITEM")) {
      const int32_t pos = fieldOr(line, "POS", -1);
      if (pos >= 0 && pos < TBestDayResults::kItems) {
        TBestDayResultsItem& item = bestDay_.items[static_cast<size_t>(pos)];
        item.kartNumber = fieldOr(line, "NUM", item.kartNumber);
        item.result = fieldOr(line, "RESULT", item.result);
        item.name = nameOf(line);
      }
    } else if (line == "BESTDAY_END") {
      kind = kBestDayDone;
    } else if (scanNumbers(line, "SCOREBOARD_DISPLAY_MODE:", &a, nullptr) == 1) {
      displayMode_ = a != 0 ? 1 : 0;
      value = displayMode_;
      kind = kDisplayMode;
    } else if (line == "EVENT_RESULTS_START") {
      eventResults_.items.clear();
    } else if (startsWith(line, "EVENT_RESULT ")) {
      const int32_t pos = fieldOr(line, "POS", -1);
      if (pos >= 0 && pos < TEventResults::kCapacity &&
          eventResults_.items.size() < static_cast<size_t>(TEventResults::kCapacity)) {
        TEventResultsItem item;
        item.id = fieldOr(line, "ID", -1);
        item.place = pos;
        item.name = nameOf(line);
        item.points = fieldOr(line, "POINTS", 0);
        item.penalty = fieldOr(line, "PENALTY", 0);
        item.qualTime = fieldOr(line, "QUALTIME", 0);
        item.extraQualTime = fieldOr(line, "EXTRAQUALTIME", 0);
        item.bestLap = fieldOr(line, "BESTLAP", 0);
        item.qualGap = fieldOr(line, "QUALDIFF", 0);
        item.runs = fieldOr(line, "RUNSCOUNT", 0);
        eventResults_.items.push_back(std::move(item));
      }
    } else if (line == "EVENT_RESULTS_END") {
      kind = kEventResultsDone;
    } else if (line == "PREPARATION_START") {
      preparation_ = TEventPreparation{};
      blockIndex_ = 0;
    } else if (scanNumbers(line, "PREPARATION_BLOCK_START:", &a, nullptr) == 1) {
      // A block number other than 0 or 1 fills nothing until the next one.
      blockIndex_ = a;
      if (a == 0 || a == 1) preparation_.blocks[static_cast<size_t>(a)].items.clear();
    } else if (scanNumbers(line, "PREPARATION_RUN_NUM:", &a, nullptr) == 1) {
      if (blockIndex_ == 0 || blockIndex_ == 1) preparation_.blocks[static_cast<size_t>(blockIndex_)].runNumber = a;
    } else if (startsWith(line, "PREPARATION_ITEM ")) {
      if (blockIndex_ == 0 || blockIndex_ == 1) {
        TEventPreparationBlock& block = preparation_.blocks[static_cast<size_t>(blockIndex_)];
        if (block.items.size() < static_cast<size_t>(TEventPreparationBlock::kItems)) {
          block.items.push_back(TEventPreparationItem{fieldOr(line, "NUM", 0), nameOf(line)});
        }
      }
    } else if (line == "PREPARATION_END") {
      kind = kPreparationDone;
    }
  }
  if (kind >= 0) post(static_cast<uintptr_t>(kind), value);
}

}  // namespace zz
