#include "app/TCloseSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <cerrno>

namespace zz {
namespace {

// The pipe's two ends; the handler may only write(), so it is file-static.
int pipeEnds[2] = {-1, -1};

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

}  // namespace

void TCloseSignals::handleSignal(int signalNumber) {
  const unsigned char byte = static_cast<unsigned char>(signalNumber);
  const int saved = errno;
  // A full pipe already holds a wake-up; dropping this one loses nothing.
  [[maybe_unused]] const ssize_t written = ::write(pipeEnds[1], &byte, 1);
  errno = saved;
}

TCloseSignals::TCloseSignals(std::function<void()> onSignal, QObject* parent)
    : QObject(parent), onSignal_(std::move(onSignal)) {
  if (pipeEnds[0] != -1) return;  // one instance per process
  if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  notifier_ = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &TCloseSignals::readPipe);
  struct sigaction action = {};
  action.sa_handler = &TCloseSignals::handleSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signalNumber : kSignals) sigaction(signalNumber, &action, nullptr);
  installed_ = true;
}

TCloseSignals::~TCloseSignals() {
  if (!installed_) return;
  for (const int signalNumber : kSignals) signal(signalNumber, SIG_DFL);
  ::close(pipeEnds[0]);
  ::close(pipeEnds[1]);
  pipeEnds[0] = pipeEnds[1] = -1;
}

void TCloseSignals::readPipe() {
  unsigned char bytes[16];
  while (::read(pipeEnds[0], bytes, sizeof bytes) > 0) {
  }
  if (onSignal_) onSignal_();
}

}  // namespace zz
