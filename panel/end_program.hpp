// Ending the program from anywhere in start-up or from the close request.
//
// The program ends at once: the logs and the standard streams are flushed, and no destructor or
// exit handler runs, so a kernel thread that sleeps in a wait or a probe thread that is still
// reading cannot hold the process open or race its teardown.
#pragma once

#include <string_view>

namespace zelvo::panel {

/// Flushes the logs and the standard streams, then ends the process with `status` (0 for every
/// orderly end).
[[noreturn]] void end_program(int status = 0);

/// Ends a start that cannot go on: `message` as one line "VaronControl: <message>" on standard
/// error (line ends inside it become spaces) and, when `logger`, at error level in the log; then
/// end_program(status).
[[noreturn]] void end_program_with_message(std::string_view message, bool logger, int status);

}  // namespace zelvo::panel
