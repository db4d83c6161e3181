// The hint for a serial port that could not be opened for a reason its user can fix: a port the
// user may not open (on Linux the device belongs to a group, usually dialout, and only its
// members may open it) or a port another program holds. Discovery then only sees a failed probe
// and ends in "No Module found", so the probe names the cause and the fix.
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

/// The permission hint, or "{port} is in use by process {pid}: only one program at a time can use
/// the line" (without the process when it is not known) when `failure` is a PortInUseError;
/// absent for every other failure.
std::optional<std::string> port_hint(const std::string& port, const std::exception& failure);

}  // namespace zelvo::kernel
