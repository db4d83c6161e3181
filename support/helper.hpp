// The support module: the program's log file set-up and the small file-system and environment
// helpers around it. Start-up uses conf_logger, apply_log_config, check_path and
// get_dir_size_file_count; the rest completes the module for programs built on it.
//
// Everything here is stateless apart from the process-wide spdlog logger that the log set-up
// replaces; see each header for its thread rules.
#pragma once

#include "support/env_variables.hpp"
#include "support/log_setup.hpp"
#include "support/path_checks.hpp"
