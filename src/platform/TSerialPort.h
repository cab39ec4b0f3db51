#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zz {

// A serial port over termios: raw, 8 data bits, no parity, one or two stop
// bits, non-blocking. Reads return what has arrived; a port that is not open
// reads nothing and skips writes. Not thread-safe: the owner serialises
// calls (the decoder link does so with its own lock).
class TSerialPort {
 public:
  TSerialPort() = default;
  ~TSerialPort();
  TSerialPort(const TSerialPort&) = delete;
  TSerialPort& operator=(const TSerialPort&) = delete;

  // The device a port setting names: "" for an empty or blank setting, the
  // setting itself when it holds a "/", else "/dev/" + setting.
  static std::string devicePath(const std::string& setting);

  // Opens the port for exclusive use with `baudText` ("9600") and
  // `stopBits` (1 or 2), DTR off and RTS on, and discards pending input.
  // Returns 0, or -1 with the port closed (blank setting, missing device,
  // port in use, speed not supported).
  int open(const std::string& setting, const std::string& baudText, int stopBits = 1);

  // Switches RTS off and closes the port. Harmless when not open.
  void close();
  bool isOpen() const { return fd_ >= 0; }

  // Bytes waiting to be read; 0 when none or not open.
  int bytesWaiting() const;

  // True when the open port's device is gone or hung up (a USB adapter
  // pulled out): reads then return nothing, not an error. False when not
  // open.
  bool hungUp() const;

  // Reads up to `capacity` waiting bytes without waiting. Returns the count
  // (0 when nothing is waiting or the port is not open), -1 on an error.
  int read(uint8_t* buffer, size_t capacity);

  // Hands all bytes to the driver. Never waits for the line itself, only, for
  // at most `maxWaitMs`, for room in a full output buffer. Returns the count
  // written, or -1 when the port is not open or failed.
  int write(const uint8_t* data, size_t length, int maxWaitMs = 100);

  // Drops input that has arrived but was not read. Returns 0 or -1.
  int discardInput();

  // Sets the modem lines. A line the device lacks (a pseudo-terminal) is
  // not an error for open(). Return 0 or -1.
  int setRts(bool on);
  int setDtr(bool on);

 private:
  int setModemLine(int line, bool on);

  int fd_ = -1;
};

}  // namespace zz
