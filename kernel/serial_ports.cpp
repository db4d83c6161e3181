// The candidate list of discovery.
#include "kernel/serial_ports.hpp"

#include <algorithm>
#include <cctype>

namespace zelvo::kernel {
namespace {

constexpr std::string_view maker = "zelvo";

// A port that reports no manufacturer does not match. The comparison ignores case but covers the
// whole text, so a name with anything added to it does not match either.
bool made_by_zelvo(const SerialPortInfo& port) {
  if (!port.usb_manufacturer) return false;
  std::string lower = *port.usb_manufacturer;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower == maker;
}

}  // namespace

std::vector<std::string> candidate_ports(const std::optional<std::string>& port, bool check_manuf,
                                         const PortEnumerator& enumerate) {
  // A port named by the caller is the only candidate: it is neither looked up in the enumeration
  // nor checked for its manufacturer.
  if (port) return {*port};
  std::vector<std::string> candidates;
  for (const SerialPortInfo& found : enumerate()) {
    if (!check_manuf || made_by_zelvo(found)) candidates.push_back(found.device);
  }
  return candidates;
}

}  // namespace zelvo::kernel
