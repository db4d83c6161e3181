// The line settings of the instrument's serial line, in one place: raw (no echo, no line editing,
// no translation of CR or LF), 9600 baud, 8 data bits, no parity, 1 stop bit, no flow control.
// The kernel's serial port, the simulator's pseudo-terminal and the tests' raw clients all set
// their terminals up through it; the last two also write through write_all().
//
// Thread safety: a pure function of the descriptor; call it while nobody else sets that terminal
// up.
#pragma once

#include <string_view>
#include <system_error>

namespace zelvo::kernel {

/// What a read() on a blocking descriptor of the terminal does when nothing is waiting.
enum class ReadWait {
  none,        ///< returns at once (VMIN 0): the kernel reads only what is already there
  first_byte,  ///< waits for the first byte (VMIN 1), as a plain terminal client expects
};

/// Sets the terminal `fd` raw at 9600 8N1 without flow control. Returns the error of tcgetattr or
/// tcsetattr, or an empty code on success; the caller names the terminal in its own exception.
std::error_code set_raw_9600_8n1(int fd, ReadWait wait = ReadWait::none);

/// Writes all of `bytes` to `fd`, trying again while the terminal's buffer is full (a busy wait on
/// a non-blocking descriptor). Returns the error of write(), or an empty code when all went out.
std::error_code write_all(int fd, std::string_view bytes);

}  // namespace zelvo::kernel
