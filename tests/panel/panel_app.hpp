// A panel application record for tests: a real Tk window at a chosen size, the pictures of the
// repository, a settings file in a temporary folder, and an error dialog that writes its text to
// standard error (where death tests can match it) instead of waiting for a click.
//
// A start that fails with a dialog ends the process with status 0, as the program does. Unless a
// test says it expects that (a death test), the dialog ends the test process with a failure
// status instead, so that a start that fails (an instrument not found under load) cannot pass
// for a test that passed.
#pragma once

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "panel/app.hpp"
#include "panel/window.hpp"
#include "temp_dir.hpp"

namespace zelvo::test {

/// Options of a test panel.
struct PanelAppOptions {
  std::optional<std::string> com_port{};
  int size = 1;
  /// Settings file content; absent = no file at all.
  std::optional<std::string> settings{};
  /// Kernel seconds per real second (the simulator's time scale).
  double time_scale = 1.0;
  /// The virtual clock of kernel and start-up instead (the simulator's clock); null = real time.
  std::shared_ptr<support::VirtualClock> clock{};
  /// Whether the test expects the start to fail with a dialog (and the process to end).
  bool start_may_fail = false;
};

/// Status of a test process whose panel start failed unexpectedly.
inline constexpr int kStartFailedStatus = 3;

/// Owns the record and the temporary folder of the settings file.
class PanelApp {
 public:
  explicit PanelApp(const PanelAppOptions& options) {
    app.path_to_cwd_abs = ZELVO_SOURCE_DIR;
    app.path_to_images_abs = app.path_to_cwd_abs / "images";
    app.path_to_log_abs = dir.path() / "log";
    app.arguments.com_port = options.com_port;
    app.arguments.size = options.size;
    app.device_time_scale = options.time_scale;
    app.device_clock = options.clock;
    app.arguments.cfg_file_name = (dir.path() / "varoncontrol.cfg").string();
    if (options.settings) {
      dir.write_file("varoncontrol.cfg", std::string_view(*options.settings));
    }
    app.show_error_dialog = [may_fail = options.start_may_fail](const std::string& text) {
      std::cerr << "DIALOG[" << text << "]\n";
      if (!may_fail) {
        std::cerr << "The panel's start failed; the test cannot go on.\n" << std::flush;
        std::_Exit(kStartFailedStatus);
      }
    };
    panel::create_window(app);
    panel::show_splash(app, "");
  }

  TempDir dir;
  panel::App app;
};

}  // namespace zelvo::test
