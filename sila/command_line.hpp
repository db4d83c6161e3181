// Command line of zelvo_sila_server.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sila/server.hpp"
#include "sila/server_log.hpp"
#include "zelvo/shaker.hpp"

namespace zelvo::sila {

/// What the command line asks for.
struct CommandLine {
  ConnectOptions connect{};
  ServerOptions server{};  ///< its state place is chosen once the serial number is known
  /// --state-file and --state-dir; at most one is set (the later one given). Neither: the
  /// default state folder, and the state file of earlier versions is taken over.
  std::optional<std::filesystem::path> state_file{};
  std::optional<std::filesystem::path> state_dir{};
  LogOptions log{};
  bool help = false;
};

/// The usage text, ending in a newline.
std::string usage();

/// Parses the arguments after the program name; the settings of a configuration file
/// (sila/config_file.hpp) count as if their options stood in the place of its --config or
/// --config-if-present, and a later option overrides an earlier one. Throws
/// std::invalid_argument with a short reason for an unknown option, a missing or malformed
/// value, or options that do not go together; ConfigFileError (one of them) for a file that
/// cannot be read and for a fault of one of its lines, which it names "FILE:LINE: ".
CommandLine parse_command_line(const std::vector<std::string>& arguments);

}  // namespace zelvo::sila
