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
#include "support/PseudoTerminal.h"
#include "support/WaitUntil.h"

namespace zz::test {

inline constexpr uint32_t kLoopbackIp = 0x7F000001;
inline constexpr auto kDeadline = kTestDeadline;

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

  // The 20-byte records of the datagrams that arrive until `count` records
  // have come or the deadline passes: the link sends the replies of one
  // cycle together, several to a datagram. A datagram that is not whole
  // records is kept as one entry, so a comparison shows it.
  std::vector<std::vector<uint8_t>> receiveRecords(size_t count,
                                                   std::vector<size_t>* datagramSizes = nullptr) {
    constexpr size_t kRecord = TDataProcessor::kRecordSize;
    std::vector<std::vector<uint8_t>> records;
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    std::vector<uint8_t> buffer(65536);
    while (records.size() < count && std::chrono::steady_clock::now() < deadline) {
      const int n = socket_.receiveFrom(buffer.data(), buffer.size(), nullptr);
      if (n < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      const size_t length = static_cast<size_t>(n);
      if (datagramSizes) datagramSizes->push_back(length);
      if (length % kRecord != 0) {
        records.emplace_back(buffer.begin(), buffer.begin() + n);
        continue;
      }
      for (size_t at = 0; at < length; at += kRecord)
        records.emplace_back(buffer.begin() + static_cast<std::ptrdiff_t>(at),
                             buffer.begin() + static_cast<std::ptrdiff_t>(at + kRecord));
    }
    return records;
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
using CableDecoder = PseudoTerminal;

}  // namespace zz::test
