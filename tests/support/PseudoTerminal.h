#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zz::test {

// A pseudo-terminal pair standing in for a serial cable: the test holds the
// master end (the decoder's or the board's side) and the code under test
// opens the slave by path(), as it would open /dev/ttyUSB0.
class PseudoTerminal {
 public:
  PseudoTerminal();
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  bool ok() const { return master_ >= 0 && !path_.empty(); }
  const std::string& path() const { return path_; }
  int masterFd() const { return master_; }

  // Writes every byte to the cable.
  void send(const std::vector<uint8_t>& bytes);
  void send(const std::string& text);

  // Reads until `count` bytes arrived or the test deadline passed.
  std::vector<uint8_t> receive(size_t count);

  // Appends whatever has arrived to `into`, without waiting.
  void drain(std::string& into);

 private:
  int master_ = -1;
  std::string path_;
};

}  // namespace zz::test
