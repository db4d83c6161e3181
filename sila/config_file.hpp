// Reading a configuration file of zelvo_sila_server (the format of support/config_file.hpp, the
// keys of sila/config_keys.hpp) into the options it stands for, in the order of its lines, for
// the command line to apply at the place of the file's option.
//
// Errors: ConfigFileError, "FILE:LINE: <cause>" for a line, or the failure to read the file.
// Thread safety: any thread.
#pragma once

#include <filesystem>
#include <vector>

#include "sila/config_keys.hpp"
#include "support/config_file.hpp"

namespace zelvo::sila {

using support::ConfigFileError;
using support::ConfigFileOptions;
using support::ConfigSetting;
using support::kMaxConfigFileBytes;

/// The settings of the configuration file at `path`, in the order of its lines.
inline std::vector<ConfigSetting> read_config_file(const std::filesystem::path& path,
                                                   const ConfigFileOptions& options = {}) {
  return support::read_config_file(path, config_syntax(), options);
}

}  // namespace zelvo::sila
