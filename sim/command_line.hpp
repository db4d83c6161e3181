// Command line of zelvo_sim: the instrument configuration, where to place a symlink to the line
// and the control requests to apply at start.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sim/config.hpp"

namespace zelvo::sim {

/// What the command line asks for.
struct Options {
  Config config;
  std::optional<std::string> link;  ///< --link PATH
  std::vector<std::string> faults;  ///< --fault REQUEST, in order
  bool help = false;                ///< --help
};

/// The usage text, ending in a newline.
std::string usage();

/// Parses the arguments after the program name. Throws std::invalid_argument with a short reason
/// for an unknown option, a missing or malformed value, or an inconsistent configuration.
Options parse_command_line(const std::vector<std::string>& arguments);

}  // namespace zelvo::sim
