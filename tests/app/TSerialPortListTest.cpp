/*
 * Checks the serial port listing on a fake device folder. Only the ttyACM and ttyUSB nodes and the
 * links under serial/by-id are offered, in the order expected below. Other nodes such as tty0,
 * null, ttyprintk and a ttyS0 without hardware are left out. A folder that cannot be read gives an
 * empty list.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/TSerialPortList.h"
#include "support/TempDir.h"

namespace zz {
namespace {

TEST(TSerialPortListTest, OffersUsbAdaptersAndTheirStableNamesButNoOtherDevices) {
  test::TempDir dev;
  const std::string root = dev.path();
  std::filesystem::create_directories(root + "/serial/by-id");
  for (const char* name : {"ttyUSB1", "ttyUSB0", "ttyACM0", "tty0", "null", "ttyprintk",
                           "serial/by-id/usb-FTDI_FT232R-if00-port0"}) {
    std::ofstream(root + "/" + name) << "";
  }
  // ttyS0 here is a plain file: no UART answers behind it.
  std::ofstream(root + "/ttyS0") << "";
  // ttyUSB1 was created before ttyUSB0, so this order comes from the listing itself and not from
  // the order of creation.
  const std::vector<std::string> expected = {
      root + "/ttyACM0", root + "/ttyUSB0", root + "/ttyUSB1",
      root + "/serial/by-id/usb-FTDI_FT232R-if00-port0"};
  EXPECT_EQ(TSerialPortList::present(root), expected);
}

TEST(TSerialPortListTest, AFolderThatCannotBeReadOffersNothing) {
  EXPECT_TRUE(TSerialPortList::present("/nonexistent-dev-folder").empty());
}

}  // namespace
}  // namespace zz
