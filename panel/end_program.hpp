// Ending the program from anywhere in start-up or from the close request.
//
// The program ends with status 0 at once: the logs and standard output are flushed, and no
// destructor or exit handler runs, so a kernel thread that sleeps in a wait or a probe thread
// that is still reading cannot hold the process open or race its teardown.
#pragma once

namespace zelvo::panel {

/// Flushes the logs and standard output, then ends the process with status 0.
[[noreturn]] void end_program();

}  // namespace zelvo::panel
