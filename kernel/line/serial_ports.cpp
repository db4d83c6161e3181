// The candidate list of discovery.
#include "kernel/line/serial_ports.hpp"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace zelvo::kernel {
namespace {

// Builds the ordered list of devices to probe. A port named by the caller bypasses enumeration,
// filter and ordering; otherwise the enumerated ports are filtered by manufacturer on request, and
// USB adapters then move to the front.
constexpr std::string_view maker = "zelvo";

bool made_by_zelvo(const SerialPortInfo& port) {
  if (!port.usb_manufacturer) return false;
  std::string lower = *port.usb_manufacturer;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower == maker;
}

// The device names Linux gives USB serial adapters: ttyUSB (FTDI and similar) and ttyACM (CDC).
bool is_usb_serial_adapter(const std::string& device) {
  // For "/dev/ttyUSB0" the last slash is at 4, so the name starts at 5. Without a slash, npos + 1
  // wraps to 0 and the whole string is the name.
  const std::string_view name = std::string_view(device).substr(device.rfind('/') + 1);
  return name.starts_with("ttyUSB") || name.starts_with("ttyACM");
}

}  // namespace

std::vector<std::string> candidate_ports(const std::optional<std::string>& port, bool check_manuf,
                                         const PortEnumerator& enumerate) {
  if (port) return {*port};
  std::vector<std::string> candidates;
  for (const SerialPortInfo& found : enumerate()) {
    if (!check_manuf || made_by_zelvo(found)) candidates.push_back(found.device);
  }
  // Stable, so ttyS0, ttyUSB1, ttyACM0 becomes ttyUSB1, ttyACM0, ttyS0.
  std::stable_partition(candidates.begin(), candidates.end(), is_usb_serial_adapter);
  return candidates;
}

}  // namespace zelvo::kernel
