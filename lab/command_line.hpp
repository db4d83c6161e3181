// The command line of zelvo_lab: serving the lab view (options, and the settings of a
// configuration file given by --config or --config-if-present, in its place), or `add-user`.
// Defaults that come from the environment ($XDG_STATE_HOME, $XDG_CONFIG_HOME, $HOME) are filled
// in here; the records' default is left to the program (absent below).
//
// Errors: std::invalid_argument with a short reason (an unknown option, a missing or wrong
// value, options that do not go together); support::ConfigFileError (one of them) for a file
// that cannot be read or a wrong line, named "FILE:LINE: ". Thread safety: reads the
// environment; any thread while nobody changes it.
#pragma once

#include <spdlog/common.h>

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "lab/endpoint.hpp"
#include "lab/trust.hpp"

namespace zelvo::lab {

/// What the view is to serve, and how.
struct ServeOptions {
  std::vector<Endpoint> servers{};  ///< --server, in the order given
  bool discovery = true;            ///< false: --no-discovery
  TrustOptions trust{};             ///< pins_file: --pins, else the default
  std::string http_address = "127.0.0.1";
  int http_port = 8480;  ///< 0 picks a free port
  std::optional<std::filesystem::path> https_cert{}, https_key{}, https_client_ca{};
  bool allow_control = false;
  std::optional<std::filesystem::path> users{};
  /// --records; absent: $ZELVO_RUNS_CENTRAL when set, else the kernel's default file.
  std::optional<std::string> records{};
  spdlog::level::level_enum log_level = spdlog::level::info;
};

/// `zelvo_lab add-user [--users FILE] NAME`.
struct AddUser {
  std::filesystem::path users;  ///< --users, else default_users_file()
  std::string name;
};

struct ShowHelp {};
struct ShowVersion {};

using Command = std::variant<ServeOptions, AddUser, ShowHelp, ShowVersion>;

/// The usage text of --help, ending in a newline.
std::string usage();

/// Reads `arguments` (without the program name). Throws as said above.
Command parse_command_line(const std::vector<std::string>& arguments);

/// $XDG_STATE_HOME/zelvo/lab/pins.json, else ~/.local/state/zelvo/lab/pins.json.
std::filesystem::path default_pins_file();
/// $XDG_CONFIG_HOME/zelvo/lab/users, else ~/.config/zelvo/lab/users.
std::filesystem::path default_users_file();

}  // namespace zelvo::lab
