// The serial port given with -p, checked before the kernel opens it, so that a failure names its
// cause (the kernel's connect says only "No Module found" for all of them).
//
// The check opens the port without making it the controlling terminal and without waiting for
// the modem lines (O_NOCTTY | O_NONBLOCK), reads its line settings (tcgetattr) and takes an
// exclusive flock that it releases at once: it writes nothing and changes no setting.
//
// Thread safety: any thread.
#pragma once

#include <string>

namespace zelvo::sila {

/// Throws std::runtime_error "cannot use the serial port PATH: CAUSE" when `path` is no such
/// file, not a terminal, not open to this user (permission denied) or in use by another program
/// (held exclusively or locked with flock).
void check_serial_port(const std::string& path);

}  // namespace zelvo::sila
