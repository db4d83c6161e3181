// A panel application record for tests: a real Tk window at a chosen size, the pictures of the
// repository, a settings file in a temporary folder, and an error dialog that writes its text to
// standard error (where death tests can match it) instead of waiting for a click.
#pragma once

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
};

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
    app.arguments.cfg_file_name = (dir.path() / "varoncontrol.cfg").string();
    if (options.settings) {
      dir.write_file("varoncontrol.cfg", std::string_view(*options.settings));
    }
    app.show_error_dialog = [](const std::string& text) {
      std::cerr << "DIALOG[" << text << "]\n";
    };
    panel::create_window(app);
    panel::show_splash(app, "");
  }

  TempDir dir;
  panel::App app;
};

}  // namespace zelvo::test
