// The settings file written at the end.
#include "panel/save_settings.hpp"

#include <spdlog/spdlog.h>

#include <cstdio>

#include "panel/editor_texts.hpp"

namespace zelvo::panel {

void save_settings(const App& app) {
  const SetValues file = conf_to_cfg(app.model->zelvodevice_conf);
  const std::error_code error =
      toolkit::write_config_file(app.arguments.cfg_file_name, {{"set_time", file.set_time},
                                                               {"set_speed", file.set_speed},
                                                               {"set_acc", file.set_acc},
                                                               {"set_temp", file.set_temp}});
  if (error) {
    // The operator learns it even without a log; the old file is still there.
    std::fprintf(stderr, "Error writing config file. %s: %s\n", app.arguments.cfg_file_name.c_str(),
                 error.message().c_str());
    if (app.logger) spdlog::error("Error writing config file.");
  }
}

}  // namespace zelvo::panel
