/*
 * Test support for the window tests: one shared database home, a fake decoder on the loopback
 * network and a harness that builds the main window. FormHarness resets the home, starts a
 * TmainForm whose clock and dialogs the test controls, and attaches its TestDecoder. The decoder
 * sends records to the link's data port and reads the replies on port 1309. Its calls then wait
 * through waitFor(), which keeps serving the window's events. Before each query, AppTestHome runs
 * the writes flusher that the harness installs, so rows the window has queued are visible.
 */
#include "AppTestSupport.h"

#include <QApplication>
#include <QThread>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <thread>

#include "StorageTestServer.h"
#include "common/Cp1251.h"
#include "common/ProgramFolder.h"
#include "decoder/TDataProcessor.h"
#include "storage/TDatabaseProvider.h"
#include "storage/TDbConnection.h"
#include <gtest/gtest.h>

namespace zz::test {
namespace {

constexpr const char* kDatabase = "Veduzod_InnoDB";
constexpr uint16_t kRepliesPort = 1309;
constexpr uint16_t kPassingStatus = 0x0C80;  // loop 0, a real passing

}  // namespace

const std::string& AppTestHome::home() { return StorageTestServer::home(); }

// The server's data directory "DB" is kept, and everything else in the home is removed. Errors are
// collected in ec and ignored, so a file that cannot be removed does not stop the reset.
void AppTestHome::reset() {
  StorageTestServer::reset();
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(home(), ec)) {
    if (entry.path().filename() != "DB") std::filesystem::remove_all(entry.path(), ec);
  }
  setProgramFolder(home());
}

namespace {
// A function-local static holding the flusher: FormHarness::start() sets it and the harness
// destructor clears it, so it never outlives the window it reaches into.
std::function<void()>& writesFlusher() {
  static std::function<void()> flusher;
  return flusher;
}
}  // namespace

void AppTestHome::setWritesFlusher(std::function<void()> flusher) {
  writesFlusher() = std::move(flusher);
}

std::vector<std::vector<std::string>> AppTestHome::query(const std::string& sql) {
  if (writesFlusher()) writesFlusher()();
  TDbConnection& db = StorageTestServer::sql();
  std::vector<std::vector<std::string>> rows;
  // Each call selects the program's database first. On failure the result is empty rows, not an
  // error. Statements go out in cp1251 and fields come back converted to UTF-8.
  if (db.execute(std::string("USE ") + kDatabase) != 0) return rows;
  std::unique_ptr<TDbResult> result = db.query(toCp1251(sql));
  if (!result) return rows;
  while (result->next()) {
    std::vector<std::string> row;
    for (unsigned i = 0; i < result->fieldCount(); ++i) {
      const std::optional<std::string> value = result->value(i);
      row.push_back(value ? fromCp1251(*value) : "<null>");
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

int AppTestHome::execute(const std::string& sql) {
  TDbConnection& db = StorageTestServer::sql();
  if (db.execute(std::string("USE ") + kDatabase) != 0) return -1;
  return db.execute(toCp1251(sql));
}

void AppTestHome::createDatabase() {
  TDatabaseProviderOptions options;
  options.basePath = home();
  TDatabaseProvider provider(nullptr, std::move(options));
  EXPECT_EQ(provider.status(), 0) << provider.failureReason();
}

// Polls: each round serves the window's events for up to 5 ms, then sleeps 0.5 ms. After the
// condition holds, the queue is served once more, so what was posted alongside it is handled too.
bool waitFor(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::usleep(500);
  }
  QApplication::processEvents();
  return true;
}

TestDecoder::TestDecoder() {
  const uint16_t ports[] = {kRepliesPort};
  // The socket binds to the loopback address. bound_ is true only when port 1309 itself was bound,
  // not some other free port.
  bound_ = socket_.bindFirstFree(ports, 0x7F000001) == kRepliesPort;
}

int TestDecoder::linkPort() const {
  // -1 until a window with a running decoder link is attached; sendRecord() then records a test
  // failure and sends nothing.
  if (form_ == nullptr || form_->decoderLink() == nullptr) return -1;
  return form_->decoderLink()->dataPort();
}

void TestDecoder::sendRecord(uint16_t type, uint16_t id, uint64_t value, uint16_t status,
                             uint16_t flags) {
  const auto record = TDataProcessor::buildRecord(type, id, value, status, flags);
  const int port = linkPort();
  if (port <= 0) {
    ADD_FAILURE() << "the decoder link has no port";
    return;
  }
  socket_.sendTo(record.data(), record.size(), {0x7F000001, static_cast<uint16_t>(port)});
}

void TestDecoder::drainReplies() {
  uint8_t buffer[65536];
  TSocketAddress from;
  int length = 0;
  while ((length = socket_.receiveFrom(buffer, sizeof buffer, &from)) >= 0) {
    // The replies are packed as 20-byte records, and the type is read little-endian from bytes 2
    // and 3. For example, bytes 0x05 0x00 give type 5. Each record is also kept in records_ for
    // recordsOfType().
    for (int offset = 0; offset + 20 <= length; offset += 20) {
      const uint16_t type = static_cast<uint16_t>(buffer[offset + 2] | buffer[offset + 3] << 8);
      if (type == TDataProcessor::kTypePassingAck) ++acks_;
      if (type == TDataProcessor::kTypeVersion) ++versionRequests_;
      std::array<uint8_t, 20> record;
      std::copy(buffer + offset, buffer + offset + 20, record.begin());
      records_.push_back(record);
    }
  }
}

uint64_t TestDecoder::versionRequests() {
  drainReplies();
  return versionRequests_;
}

std::vector<std::array<uint8_t, 20>> TestDecoder::recordsOfType(uint16_t type) {
  drainReplies();
  std::vector<std::array<uint8_t, 20>> found;
  for (const auto& record : records_) {
    if ((record[2] | record[3] << 8) == type) found.push_back(record);
  }
  return found;
}

bool TestDecoder::settle() {
  if (form_ == nullptr || form_->decoderLink() == nullptr) return false;
  const uint64_t cycles = form_->decoderLink()->cycles();
  // Two full cycles counted from now: one that may already be under way when the call starts, and
  // one that surely began after it.
  return waitFor([&] { return form_->decoderLink()->cycles() >= cycles + 2; });
}

bool TestDecoder::pass(uint16_t transponder, uint64_t timestampMs) {
  drainReplies();
  // Any acknowledgement counts, not only one for this transponder. The check is that the count
  // rises above the count taken before sending.
  const uint64_t acksBefore = acks_;
  sendRecord(TDataProcessor::kTypePassing, transponder, timestampMs, kPassingStatus, 0);
  const bool acknowledged = waitFor([&] {
    drainReplies();
    return acks_ > acksBefore;
  });
  return acknowledged && settle();
}

bool TestDecoder::heartbeat() {
  const uint64_t decoderSecond = static_cast<uint64_t>(std::time(nullptr));
  sendRecord(TDataProcessor::kTypeClockRequest, kNumber, decoderSecond, 0, 0);
  // The heartbeat is followed by two settles, four link cycles in all.
  return settle() && settle();
}

bool TestDecoder::remoteButton(uint16_t button) {
  drainReplies();
  const uint64_t acksBefore = acks_;
  // Value 23 is obeyed from any remote control.
  sendRecord(TDataProcessor::kTypePassing, 0xFFFF, 23, 0, button);
  const bool acknowledged = waitFor([&] {
    drainReplies();
    return acks_ > acksBefore;
  });
  return acknowledged && settle();
}

// The start second is rounded down to a whole minute and fixed once, when the program starts. For
// example, 1000 s gives 960.
const int64_t FormHarness::kStartSecond = std::time(nullptr) / 60 * 60;

FormHarness::FormHarness() { AppTestHome::reset(); }

FormHarness::~FormHarness() {
  // The flusher captures this harness and its window, so it is cleared before the window is shut
  // down and destroyed.
  AppTestHome::setWritesFlusher(nullptr);
  if (form_) {
    form_->shutDown();
    form_.reset();
  }
}

bool FormHarness::start() {
  AppTestHome::setWritesFlusher([this] {
    if (form_ && form_->provider()) form_->provider()->flushWrites(std::chrono::seconds(30));
  });
  TMainFormOptions options;
  // The window reads the atomic that setClock() and advance() move.
  options.clock = [this] { return clock_.load(); };
  options.runTimers = false;
  // The system picks the feed's and the remote control's ports.
  options.feedPort = 0;
  options.remoteControlPort = 0;
  options.showMessage = [this](const QString& text, const QString& caption) {
    messages.emplace_back(text, caption);
  };
  options.askYesNo = [this](const QString& text, const QString&) {
    questions.push_back(text);
    return answerYes;
  };
  form_ = std::make_unique<TmainForm>(std::move(options));
  decoder_.attach(form_.get());
  form_->show();
  if (form_->startUp() != 0) return false;
  // The window is only usable once the decoder link has a data port; that is what TestDecoder
  // sends to.
  return waitFor([this] { return form_->decoderLink()->dataPort() > 0; });
}

std::vector<std::string> FormHarness::sysLog() {
  std::vector<std::string> events;
  for (auto& row : AppTestHome::query("SELECT event FROM syslog ORDER BY id")) {
    events.push_back(row[0]);
  }
  return events;
}

}  // namespace zz::test
