#pragma once

// Test peers for the decoder link: a decoder on the UDP network and one on
// a serial cable (a pseudo-terminal), plus waiting helpers.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "decoder/TDataProcessor.h"
#include "platform/TUdpSocket.h"

namespace zz::test {

inline constexpr uint32_t kLoopbackIp = 0x7F000001;
inline constexpr auto kDeadline = std::chrono::seconds(30);

// Polls `condition` every millisecond until it holds or 30 s pass.
inline bool waitUntil(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

inline std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

inline std::vector<uint8_t> recordBytes(uint16_t type, uint16_t id, uint64_t value,
                                        uint16_t status = 0, uint16_t flags = 0) {
  const auto record = TDataProcessor::buildRecord(type, id, value, status, flags);
  return {record.begin(), record.end()};
}

inline std::vector<uint8_t> passing(uint16_t id, uint64_t timestampMs) {
  return recordBytes(TDataProcessor::kTypePassing, id, timestampMs, 0x0ABC);
}

// A decoder on the network: a UDP socket, by default on port 1309 where the
// link sends its replies.
class UdpDecoder {
 public:
  explicit UdpDecoder(uint16_t port = 1309, uint32_t ip = 0) {
    const uint16_t ports[] = {port};
    bound_ = socket_.bindFirstFree(ports, ip) == port;
  }
  bool bound() const { return bound_; }

  void send(const std::vector<uint8_t>& datagram, uint16_t linkPort, uint32_t linkIp = kLoopbackIp) {
    socket_.sendTo(datagram.data(), datagram.size(), {linkIp, linkPort});
  }

  // Every datagram received within `count` datagrams or the deadline.
  std::vector<std::vector<uint8_t>> receive(size_t count, TSocketAddress* lastFrom = nullptr) {
    std::vector<std::vector<uint8_t>> got;
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    std::vector<uint8_t> buffer(65536);
    while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
      TSocketAddress from;
      const int n = socket_.receiveFrom(buffer.data(), buffer.size(), &from);
      if (n < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      got.emplace_back(buffer.begin(), buffer.begin() + n);
      if (lastFrom) *lastFrom = from;
    }
    return got;
  }

  // Whatever arrives within `wait` (for checking that nothing does).
  std::vector<std::vector<uint8_t>> receiveFor(std::chrono::milliseconds wait) {
    std::vector<std::vector<uint8_t>> got;
    const auto until = std::chrono::steady_clock::now() + wait;
    std::vector<uint8_t> buffer(65536);
    while (std::chrono::steady_clock::now() < until) {
      const int n = socket_.receiveFrom(buffer.data(), buffer.size(), nullptr);
      if (n >= 0)
        got.emplace_back(buffer.begin(), buffer.begin() + n);
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return got;
  }

 private:
  TUdpSocket socket_;
  bool bound_ = false;
};

// A decoder on a serial cable: the master end of a pseudo-terminal whose
// slave path is the link's port setting.
class CableDecoder {
 public:
  CableDecoder() {
    int slave = -1;
    char name[256] = {};
    termios raw{};
    cfmakeraw(&raw);
    if (openpty(&master_, &slave, name, &raw, nullptr) == 0) {
      path_ = name;
      ::close(slave);
    }
  }
  ~CableDecoder() {
    if (master_ >= 0) ::close(master_);
  }
  CableDecoder(const CableDecoder&) = delete;
  CableDecoder& operator=(const CableDecoder&) = delete;

  bool ok() const { return master_ >= 0; }
  const std::string& path() const { return path_; }

  void send(const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
      if (n > 0) done += size_t(n);
    }
  }
  void send(const std::string& text) { send(bytesOf(text)); }

  // Reads until `count` bytes arrived or the deadline passed.
  std::vector<uint8_t> receive(size_t count) {
    std::vector<uint8_t> got;
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
      pollfd waitFor{master_, POLLIN, 0};
      if (::poll(&waitFor, 1, 10) <= 0) continue;
      uint8_t chunk[256];
      const ssize_t n = ::read(master_, chunk, std::min(sizeof chunk, count - got.size()));
      if (n > 0) got.insert(got.end(), chunk, chunk + n);
    }
    return got;
  }

 private:
  int master_ = -1;
  std::string path_;
};

}  // namespace zz::test
