#pragma once

// What the window tests share: the embedded database server in one
// temporary home for the whole program, a decoder on the loopback network,
// and a main window started on that home with a clock the test moves.

#include <QString>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/TmainForm.h"
#include "platform/TUdpSocket.h"

namespace zz::test {

inline constexpr auto kDeadline = std::chrono::seconds(30);

// The embedded server starts once per process: this home holds it for
// every test of the program.
class AppTestHome {
 public:
  // The shared home ("<home>/DB" is the data directory); starts the server
  // on first use. Main thread only.
  static const std::string& home();
  // Drops the program's database and removes the home's files, so each
  // test starts as on a fresh PC.
  static void reset();
  // Rows of `sql` on the program's database, each field as text (NULL as
  // "<null>"), in UTF-8. Empty when the query fails. The running window's
  // queued writes are waited for first (see setWritesFlusher).
  static std::vector<std::vector<std::string>> query(const std::string& sql);
  // Run before every query: waits for a running window's database writes.
  static void setWritesFlusher(std::function<void()> flusher);
  // Runs a statement on the program's database (UTF-8 text). 0 / -1.
  static int execute(const std::string& sql);
  // Creates the program's database and tables as the program's first start
  // does, so a test can put karts and preferences in before its start.
  static void createDatabase();
};

// Processes the window's events (posted messages, call-and-wait requests)
// until `condition` holds or 30 s pass.
bool waitFor(const std::function<bool()>& condition);

// One of the track's decoders on the loopback network. It holds UDP port
// 1309 (where the link sends its replies), so the program's link binds its
// next port.
class TestDecoder {
 public:
  static constexpr uint16_t kNumber = 1;
  TestDecoder();
  bool bound() const { return bound_; }

  // Sends one record to the link's port.
  void sendRecord(uint16_t type, uint16_t id, uint64_t value, uint16_t status = 0,
                  uint16_t flags = 0);
  // A passing of `transponder`; waits (serving the window) until the link
  // has acknowledged it and has posted what it changed, and the window has
  // handled that. False on time-out.
  bool pass(uint16_t transponder, uint64_t timestampMs);
  // A heartbeat of decoder kNumber; waits until the window has handled it.
  bool heartbeat();
  // A remote-control press of `button` (1 start, 2 finish).
  bool remoteButton(uint16_t button);
  // Waits until the link has run two more cycles, then lets the window
  // handle what they posted.
  bool settle();

  void attach(TmainForm* form) { form_ = form; }
  // Version requests (type 6) the link sent to this decoder so far.
  uint64_t versionRequests();
  // Every record of `type` the link sent here so far, oldest first.
  std::vector<std::array<uint8_t, 20>> recordsOfType(uint16_t type);

 private:
  int linkPort() const;
  // Reads the link's replies; counts the passing acknowledgements.
  void drainReplies();

  TUdpSocket socket_;
  bool bound_ = false;
  TmainForm* form_ = nullptr;
  uint64_t acks_ = 0;  // passing acknowledgements received
  uint64_t versionRequests_ = 0;
  std::vector<std::array<uint8_t, 20>> records_;  // everything received
};

// A main window on the shared home with a fake clock and recorded dialogs.
class FormHarness {
 public:
  // The whole minute the test program started in: the decoders' timestamps
  // must lie near the PC's clock, or they are not timed.
  static const int64_t kStartSecond;

  FormHarness();
  ~FormHarness();

  // Builds, shows and starts the window; false when the start-up failed.
  bool start();
  TmainForm& form() { return *form_; }
  TestDecoder& decoder() { return decoder_; }

  int64_t clock() const { return clock_.load(); }
  void setClock(int64_t second) { clock_.store(second); }
  void advance(int64_t seconds) { clock_.fetch_add(seconds); }
  // The decoder's timestamp `offsetMs` after the start second.
  static uint64_t at(int64_t offsetMs) { return kStartSecond * 1000ull + offsetMs; }

  // What the window told the operator, and what it asked (answered by
  // `answerYes`).
  std::vector<std::pair<QString, QString>> messages;
  std::vector<QString> questions;
  bool answerYes = true;

  // The events of the system log, oldest first.
  static std::vector<std::string> sysLog();

 private:
  std::atomic<int64_t> clock_{kStartSecond};
  TestDecoder decoder_;
  std::unique_ptr<TmainForm> form_;
};

}  // namespace zz::test
