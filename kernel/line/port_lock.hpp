// One owner per serial line. A program that opens the instrument's port takes it exclusively
// before it writes a byte: an advisory lock on the device (flock, which every careful serial
// program on Linux takes) and the terminal's exclusive mode (TIOCEXCL, which refuses further
// opens by anyone but root). A second opener is refused at once, writes nothing and disturbs
// nothing; it learns which process holds the port where the system tells (/proc/locks).
//
// Thread safety: pure functions of their arguments; any thread.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace zelvo::kernel {

/// Takes the line open on `fd` (the device at `path`) for this open file: the advisory lock, then
/// the exclusive mode. Throws PortInUseError (serial_port.hpp) when another open file holds the
/// lock, naming its process where it can be found, and SerialError when the lock cannot be taken
/// for another reason.
void take_port(int fd, const std::string& path);
/// Leaves the exclusive mode, so that the next owner may open the terminal; the lock goes with
/// the descriptor. Never throws.
void release_port(int fd) noexcept;

/// The process holding the advisory lock on the device at `path`, if any holds it and the system
/// names it.
std::optional<pid_t> port_holder(const std::string& path);

/// "{path} is in use by process {pid}", or "{path} is in use" when the holder is not known.
std::string in_use_text(const std::string& path, std::optional<pid_t> holder);

}  // namespace zelvo::kernel
