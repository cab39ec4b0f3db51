#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace zz {

// SIGTERM, SIGINT and SIGHUP (the terminal it was started from closed)
// close the program the way closing its main window does: the handler only
// wakes the UI thread (through a pipe), which then runs `onSignal`. One
// instance per process, created on the UI thread.
class TCloseSignals : public QObject {
 public:
  explicit TCloseSignals(std::function<void()> onSignal, QObject* parent = nullptr);
  // Restores the default handlers.
  ~TCloseSignals() override;
  TCloseSignals(const TCloseSignals&) = delete;
  TCloseSignals& operator=(const TCloseSignals&) = delete;

  // False when the pipe or the handlers could not be set up.
  bool installed() const { return installed_; }

 private:
  static void handleSignal(int signalNumber);
  void readPipe();

  std::function<void()> onSignal_;
  QSocketNotifier* notifier_ = nullptr;  // owned through the Qt parent chain
  bool installed_ = false;
};

}  // namespace zz
