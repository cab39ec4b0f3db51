#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "platform/TSocketAddress.h"
#include "platform/TTcpConnection.h"
#include "support/WaitUntil.h"

namespace zz::test {

// A plain TCP client of the data server: it collects every byte the server
// sends so a test can wait for a text and read the lines around it.
class DataLineClient {
 public:
  bool connect(uint16_t port) {
    connection_ = TTcpConnection::connectTo(TSocketAddress{0x7F000001, port}, 5000);
    return connection_.isOpen();
  }

  // Reads what is waiting; false once the server closed the connection.
  bool pump() {
    char buffer[65536];
    while (true) {
      const int n = connection_.receive(reinterpret_cast<uint8_t*>(buffer), sizeof buffer);
      if (n < 0) {
        closed_ = true;
        return false;
      }
      if (n == 0) return true;
      text_.append(buffer, static_cast<size_t>(n));
    }
  }

  // Waits until the text received from `from` on holds `needle`; returns
  // the offset just behind it, or npos.
  size_t waitFor(std::string_view needle, size_t from = 0) {
    size_t found = std::string::npos;
    waitUntil([&] {
      pump();
      found = text_.find(needle, from);
      return found != std::string::npos || closed_;
    });
    return found == std::string::npos ? found : found + needle.size();
  }

  bool waitClosed() {
    return waitUntil([&] {
      pump();
      return closed_;
    });
  }

  bool sendText(std::string_view bytes) {
    return connection_.send(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) ==
           static_cast<int>(bytes.size());
  }

  const std::string& text() const { return text_; }
  size_t size() const { return text_.size(); }
  // Occurrences of `needle` in the text received so far.
  int count(std::string_view needle) const {
    int n = 0;
    for (size_t at = text_.find(needle); at != std::string::npos; at = text_.find(needle, at + 1)) ++n;
    return n;
  }

 private:
  TTcpConnection connection_;
  std::string text_;
  bool closed_ = false;
};

}  // namespace zz::test
