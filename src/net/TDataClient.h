#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "net/TDataLineReader.h"
#include "net/TDataSets.h"
#include "platform/TWorkerThread.h"

namespace zz {

class TMessageTarget;

// Reads a data server (TDataServer's line protocol on TCP 1312) and keeps
// the latest copy of each data set; posts kMsgDataClient (0x8834) to its
// window whenever a set is complete or the connection changes:
//   wParam 0 session start / update end, 1 connected, 2 connecting,
//   3 best of the day, 4 running time, 5 display mode (lParam 0 or 1),
//   6 event results, 7 next sessions.
// An unreachable server is tried again every second, for ever.
//
// Threads: the client thread owns the socket and writes the sets under the
// lock; setServer and the copy operations may be called on any thread (the
// window calls them on the UI thread when it handles the message).
class TDataClient : public TWorkerThread {
 public:
  // port: the server's (TDataServer::kPort in the program; tests pass
  // their own). The owner calls setServer() then start().
  explicit TDataClient(uint16_t port = 1312);
  ~TDataClient() override;

  // host: dotted IPv4 address; window (may be null: nothing is posted)
  // must outlive the client. Drops the current connection.
  void setServer(const std::string& host, TMessageTarget* window);

  TSessionData copySessionData() const;
  TBestDayResults copyBestDay() const;
  TEventResults copyEventResults() const;
  TEventPreparation copyPreparation() const;
  int32_t displayMode() const;

  // Applies one protocol line (its line end removed), as if received.
  // Called by the client thread; public so the rules are tested directly.
  void handleLine(std::string_view line);

 protected:
  void execute() override;

 private:
  void post(uintptr_t kind, intptr_t value = 0);
  // Runs one connection until it ends, the server changes or the stop.
  void runConnection(int fd);

  const uint16_t port_;
  TDataLineReader reader_;

  mutable std::mutex lock_;  // guards everything below
  std::string host_ = "127.0.0.1";
  TMessageTarget* window_ = nullptr;
  bool reconnect_ = false;
  TSessionData session_;
  TBestDayResults bestDay_;
  TEventResults eventResults_;
  TEventPreparation preparation_;
  int32_t displayMode_ = 0;
  int32_t blockIndex_ = 0;   // the preparation block being filled
};

}  // namespace zz
