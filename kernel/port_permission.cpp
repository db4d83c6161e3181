// Classifying a failed port open as a denied permission.
#include "kernel/port_permission.hpp"

#include <fmt/format.h>

#include <system_error>

namespace zelvo::kernel {

// Looks at the exception's dynamic type and error code, never at its message, so a failure that
// carries no std::system_error gives no hint. Comparing with std::errc conditions also matches
// equivalent codes from other error categories.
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

}  // namespace zelvo::kernel
