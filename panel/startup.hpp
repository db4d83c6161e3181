// The program's start: command line, start log, window and splash, model, first drawing of the
// panel, and the wiring of the update function to the window, the bus and the thread channel.
//
// Thread safety: everything here runs on the main thread, which then runs the event loop.
#pragma once

#include <span>
#include <string>

#include "panel/app.hpp"

namespace zelvo::panel {

/// Reads the command line, sets up the start log when asked, creates the window and shows the
/// splash (waiting 3 s, answering the close request, when it carries a warning). Ends the program
/// (status 0) for -h, a bad argument or an existing log file.
void open_window(App& app, std::span<const std::string> args);

/// Builds the model with the instrument and draws the panel. The splash is removed; the event
/// loop may run next.
void start_panel(App& app);

/// The whole program: open_window, start_panel and the event loop. A failure that escapes them
/// ends the program with status 1 and "VaronControl: <what>" on standard error (and in the log).
int run_varon_control(std::span<const std::string> args);

}  // namespace zelvo::panel
