// Command line of zelvo_sila_server.
#pragma once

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
  ServerOptions server{};  ///< state_file empty = the default place
  LogOptions log{};
  bool help = false;
};

/// The usage text, ending in a newline.
std::string usage();

/// Parses the arguments after the program name. Throws std::invalid_argument with a short reason
/// for an unknown option, a missing or malformed value, or options that do not go together.
CommandLine parse_command_line(const std::vector<std::string>& arguments);

}  // namespace zelvo::sila
