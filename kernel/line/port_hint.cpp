// Classifying a failed port open as a denied permission or a port in use.
#include "kernel/line/port_hint.hpp"

#include <fmt/format.h>

#include <system_error>

#include "kernel/line/serial_port.hpp"

namespace zelvo::kernel {

// Turns a failed open into advice by testing the exception's dynamic type and its error code.
// port_hint() tries the port-in-use case first and otherwise falls back to permission_hint(); an
// empty optional means that neither applied.
std::optional<std::string> permission_hint(const std::string& port, const std::exception& failure) {
  const auto* system = dynamic_cast<const std::system_error*>(&failure);
  if (system == nullptr || (system->code() != std::errc::permission_denied &&
                            system->code() != std::errc::operation_not_permitted)) {
    return std::nullopt;
  }
  return fmt::format(
      "No permission to open {0}: add the user to the group that owns {0}, usually dialout, and "
      "log in again",
      port);
}

std::optional<std::string> port_hint(const std::string& port, const std::exception& failure) {
  if (const auto* in_use = dynamic_cast<const PortInUseError*>(&failure)) {
    // text() is used because what() would also carry the system's wording for the busy error.
    return in_use->text() + ": only one program at a time can use the line";
  }
  return permission_hint(port, failure);
}

}  // namespace zelvo::kernel
