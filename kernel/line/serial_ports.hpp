// The machine's serial ports and the list of ports that discovery probes.
//
// The enumeration is a plain function value, so a program or a test can hand discovery its own
// list (pseudo-terminals, links) in place of what the serial-port library finds. The library's
// enumeration may run on any thread; it reads the system's device tables and opens no port.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zelvo::kernel {

/// One serial port as an enumeration reports it.
struct SerialPortInfo {
  /// Device name, e.g. "/dev/ttyUSB0".
  std::string device;
  /// Manufacturer string of a USB port; absent for other ports or when the device gives none.
  std::optional<std::string> usb_manufacturer{};
};

/// Lists serial ports, in the order discovery probes them.
using PortEnumerator = std::function<std::vector<SerialPortInfo>()>;

/// The machine's serial ports as libserialport lists them; empty when it can list none.
std::vector<SerialPortInfo> enumerate_serial_ports();

/// The ports discovery probes: `port` alone when it is set (no filter applies); otherwise every
/// enumerated device, with `check_manuf` only those whose USB manufacturer is "zelvo" in any
/// case. USB serial adapters (ttyUSB*, ttyACM*) come first, since an instrument is most likely
/// there; otherwise the enumeration's order stays.
std::vector<std::string> candidate_ports(const std::optional<std::string>& port, bool check_manuf,
                                         const PortEnumerator& enumerate);

}  // namespace zelvo::kernel
