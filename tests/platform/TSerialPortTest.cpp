#include "platform/TSerialPort.h"
#include "support/PseudoTerminal.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace zz {
namespace {

using test::PseudoTerminal;

bool waitForBytes(const TSerialPort& port, int count) {
  return test::waitUntil([&] { return port.bytesWaiting() >= count; });
}

TEST(TSerialPortTest, PortSettingNamesTheDevice) {
  EXPECT_EQ(TSerialPort::devicePath("ttyUSB0"), "/dev/ttyUSB0");
  EXPECT_EQ(TSerialPort::devicePath("/dev/serial/by-id/x"), "/dev/serial/by-id/x");
  EXPECT_EQ(TSerialPort::devicePath(" "), "");
  EXPECT_EQ(TSerialPort::devicePath(""), "");
}

TEST(TSerialPortTest, PortsThatCannotOpenStayClosed) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  TSerialPort port;
  EXPECT_EQ(port.open(" ", "9600"), -1);
  EXPECT_EQ(port.open("/dev/zz-no-such-port", "9600"), -1);
  EXPECT_EQ(port.open(pty.path(), "9601"), -1) << "a speed the line cannot run";
  EXPECT_EQ(port.open(pty.path(), "fast"), -1);
  EXPECT_EQ(port.open(pty.path(), "9600", 3), -1);
  EXPECT_FALSE(port.isOpen());
  uint8_t byte = 0;
  EXPECT_EQ(port.read(&byte, 1), 0);
  EXPECT_EQ(port.write(&byte, 1), -1);
  EXPECT_EQ(port.bytesWaiting(), 0);
}

TEST(TSerialPortTest, BytesPassUnchangedBothWays) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  TSerialPort port;
  ASSERT_EQ(port.open(pty.path(), "115200"), 0);

  // Every byte value, CR, LF and the control characters included.
  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = uint8_t(i);
  pty.send(all);
  std::vector<uint8_t> got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (got.size() < all.size() && std::chrono::steady_clock::now() < deadline) {
    uint8_t chunk[64];
    const int n = port.read(chunk, sizeof chunk);
    ASSERT_GE(n, 0);
    got.insert(got.end(), chunk, chunk + n);
    if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(got, all);

  ASSERT_EQ(port.write(all.data(), all.size()), 256);
  EXPECT_EQ(pty.receive(all.size()), all);
}

TEST(TSerialPortTest, ReadWithNothingWaitingReturnsAtOnce) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  TSerialPort port;
  ASSERT_EQ(port.open(pty.path(), "9600"), 0);
  uint8_t buffer[64];
  EXPECT_EQ(port.bytesWaiting(), 0);
  EXPECT_EQ(port.read(buffer, sizeof buffer), 0);
}

TEST(TSerialPortTest, DiscardDropsWhatArrived) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  TSerialPort port;
  ASSERT_EQ(port.open(pty.path(), "9600"), 0);
  pty.send(std::string("old"));
  ASSERT_TRUE(waitForBytes(port, 3));
  EXPECT_EQ(port.discardInput(), 0);
  EXPECT_EQ(port.bytesWaiting(), 0);
  pty.send(std::string("n"));
  ASSERT_TRUE(waitForBytes(port, 1));
  uint8_t byte = 0;
  EXPECT_EQ(port.read(&byte, 1), 1);
  EXPECT_EQ(byte, 'n');
}

TEST(TSerialPortTest, SecondOpenOfAPortInUseFails) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  TSerialPort first, second;
  ASSERT_EQ(first.open(pty.path(), "9600"), 0);
  EXPECT_EQ(second.open(pty.path(), "9600"), -1);
  first.close();
  EXPECT_EQ(second.open(pty.path(), "9600"), 0);
}

TEST(TSerialPortTest, WriteToAStalledPeerDoesNotHang) {
  PseudoTerminal pty;  // the master never reads
  ASSERT_TRUE(pty.ok());
  TSerialPort port;
  ASSERT_EQ(port.open(pty.path(), "9600"), 0);
  const std::vector<uint8_t> lots(4 << 20, 'x');
  const int written = port.write(lots.data(), lots.size(), 10);
  EXPECT_GT(written, 0);
  EXPECT_LT(written, int(lots.size()));
}

TEST(TSerialPortTest, TwoStopBitsAreSet) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  TSerialPort port;
  ASSERT_EQ(port.open(pty.path(), "19200", 2), 0);
  // The line settings are visible to any opener of the device.
  const int fd = ::open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  termios settings{};
  ASSERT_EQ(tcgetattr(fd, &settings), 0);
  ::close(fd);
  EXPECT_TRUE(settings.c_cflag & CSTOPB);
  EXPECT_EQ(settings.c_cflag & CSIZE, tcflag_t(CS8));
  EXPECT_FALSE(settings.c_cflag & PARENB);
  EXPECT_EQ(cfgetospeed(&settings), speed_t(B19200));
  EXPECT_FALSE(settings.c_lflag & ICANON);
}

}  // namespace
}  // namespace zz
