#pragma once

#include <string>
#include <vector>

namespace zz {

// The serial ports of this PC the settings window offers: the on-board
// ports (ttyS*) that have a UART behind them, USB adapters (ttyUSB*,
// ttyACM*) and their stable names under serial/by-id. Any thread.
class TSerialPortList {
 public:
  // Full device paths under `devRoot` (normally "/dev"), sorted, by-id
  // names last. A folder that cannot be read contributes nothing.
  static std::vector<std::string> present(const std::string& devRoot = "/dev");
};

}  // namespace zz
