/*
 * Opens a pseudo-terminal pair in raw mode, keeps the master descriptor and the slave's name, and
 * closes the slave so the code under test reopens it by path. send() loops on write() until every
 * byte is taken or kTestDeadline passes. receive() polls in 10 ms steps and never reads more than
 * is still wanted. drain() reads only what is already waiting.
 */
#include "support/PseudoTerminal.h"

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "support/WaitUntil.h"

namespace zz::test {

PseudoTerminal::PseudoTerminal() {
  int slave = -1;
  char name[256] = {};
  termios raw{};
  cfmakeraw(&raw);
  // cfmakeraw turns off echo, line buffering and newline translation, so bytes pass through
  // unchanged; when openpty fails, path_ stays empty and ok() is false.
  if (openpty(&master_, &slave, name, &raw, nullptr) == 0) {
    path_ = name;
    ::close(slave);
  }
}

PseudoTerminal::~PseudoTerminal() {
  if (master_ >= 0) ::close(master_);
}

void PseudoTerminal::send(const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  const auto deadline = std::chrono::steady_clock::now() + kTestDeadline;
  while (done < bytes.size() && std::chrono::steady_clock::now() < deadline) {
    // A short write advances `done` and the rest is retried; a failed write is retried too, until
    // the deadline.
    const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n > 0) done += static_cast<size_t>(n);
  }
}

void PseudoTerminal::send(const std::string& text) {
  send(std::vector<uint8_t>(text.begin(), text.end()));
}

std::vector<uint8_t> PseudoTerminal::receive(size_t count) {
  std::vector<uint8_t> got;
  const auto deadline = std::chrono::steady_clock::now() + kTestDeadline;
  while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
    pollfd ready{master_, POLLIN, 0};
    // The 10 ms poll lets the loop recheck the deadline even when nothing arrives.
    if (::poll(&ready, 1, 10) <= 0) continue;
    uint8_t chunk[256];
    // Capping the read at the bytes still wanted leaves any extra bytes on the master for a later
    // receive() or drain().
    const ssize_t n = ::read(master_, chunk, std::min(sizeof chunk, count - got.size()));
    if (n > 0) got.insert(got.end(), chunk, chunk + n);
  }
  return got;
}

void PseudoTerminal::drain(std::string& into) {
  for (;;) {
    pollfd ready{master_, POLLIN, 0};
    // A zero timeout makes this return as soon as nothing is ready.
    if (::poll(&ready, 1, 0) <= 0) return;
    char chunk[4096];
    const ssize_t n = ::read(master_, chunk, sizeof chunk);
    if (n <= 0) return;
    into.append(chunk, static_cast<size_t>(n));
  }
}

}  // namespace zz::test
