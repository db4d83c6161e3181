// The hint for a serial port that exists but that the user may not open. On Linux the device
// belongs to a group (usually dialout) and only its members may open it; discovery then only
// sees a failed probe and ends in "No Module found", so the probe names the cause and the fix.
//
// Thread safety: a pure function; probes call it on their own threads.
#pragma once

#include <exception>
#include <optional>
#include <string>

namespace zelvo::kernel {

/// "No permission to open {port}: add the user to the group that owns {port}, usually dialout,
/// and log in again" when `failure` is a std::system_error for a denied permission (EACCES or
/// EPERM), as opening a port the user may not open raises; absent for every other failure.
std::optional<std::string> permission_hint(const std::string& port, const std::exception& failure);

}  // namespace zelvo::kernel
