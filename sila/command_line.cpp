// Command line of zelvo_sila_server.
#include "sila/command_line.hpp"

#include <charconv>
#include <functional>
#include <stdexcept>
#include <string_view>
#include <variant>

#include "kernel/record/postgres.hpp"
#include "sila/config_file.hpp"
#include "sila/server_state.hpp"

namespace zelvo::sila {
namespace {

// Accepts `text` only if all of it is one number within min and max, both included. from_chars
// skips no spaces and takes no plus sign; "80x" fails because parsing ends before the x, a number
// too large for the type fails with an error code, and 70000 parses as an int but fails the port's
// limit of 65535.
template <class Number>
Number number_of(const std::string& name, const std::string& text, Number min, Number max) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < min || value > max) {
    throw std::invalid_argument(name + " needs a number from " + std::to_string(min) + " to " +
                                std::to_string(max) + ", not '" + text + "'");
  }
  return value;
}

// The value of the option being applied; only an option that has one asks, so that the command
// line takes its next argument for those alone. Throws std::invalid_argument when it has none.
using ValueOf = std::function<const std::string&()>;

// Sets what `option` stands for; `name` is what its errors call it (the option, or a file's
// key). An option without a value is switched on, or off when `on` is false (a file's no).
void apply(CommandLine& line, std::string_view option, const std::string& name,
           const ValueOf& value, bool on) {
  if (option == "-h" || option == "--help") {
    // Parsing goes on after this, so a wrong option later in the line still throws.
    line.help = true;
  } else if (option == "-p") {
    line.connect.port = value();
  } else if (option == "-sn") {
    line.connect.serial_number = value();
  } else if (option == "--address") {
    line.server.address = value();
  } else if (option == "--grpc-port") {
    line.server.port = number_of<int>(name, value(), 0, 65535);
  } else if (option == "--cert") {
    line.server.certificate = value();
  } else if (option == "--key") {
    line.server.private_key = value();
  } else if (option == "--client-ca") {
    line.server.client_ca = value();
  } else if (option == "--insecure") {
    // Options without a value never call value(), which leaves the next argument to be read as an
    // option. From the command line `on` is true; only a file can switch the option off again.
    line.server.insecure = on;
  } else if (option == "--state-file") {
    line.state_file = value();
    // The two places for the state exclude each other and the later one wins: "--state-dir A
    // --state-file B" leaves only B set.
    line.state_dir.reset();
  } else if (option == "--state-dir") {
    line.state_dir = value();
    line.state_file.reset();
  } else if (option == "--name") {
    const std::string& text = value();
    // Checked before it is stored, so a name with a fault never reaches the server's options.
    if (const auto fault = server_name_fault(text)) {
      throw std::invalid_argument(name + ": " + *fault);
    }
    line.server.name = text;
  } else if (option == "--records") {
    const std::string& file = value();
    if (file.empty()) throw std::invalid_argument(name + " needs a file name");
    line.connect.records_file = file;
  } else if (option == "--records-central") {
    const std::string& conninfo = value();
    try {
      // An empty string skips the check but is still stored, so that it can override an earlier
      // setting. A CentralError becomes an invalid_argument, the type apply_file() catches to add
      // the file and line.
      if (!conninfo.empty()) kernel::pg::check_conninfo(conninfo);
    } catch (const kernel::pg::CentralError& error) {
      throw std::invalid_argument(name + ": " + error.what());
    }
    line.connect.central_records = conninfo;
  } else if (option == "--execution-lifetime") {
    line.server.execution_lifetime =
        std::chrono::seconds{number_of<int>(name, value(), 1, 7 * 24 * 3600)};
  } else if (option == "--max-streams") {
    line.server.max_streams = number_of<int>(name, value(), 1, 100'000);
  } else if (option == "--log") {
    line.log.file = on;
  } else if (option == "--log-level") {
    const std::string& level_name = value();
    const auto level = log_level_named(level_name);
    if (!level) {
      throw std::invalid_argument(name + " needs debug, info, warning or error, not '" +
                                  level_name + "'");
    }
    line.log.level = *level;
  } else if (option == "--time-scale") {
    const std::string& text = value();
    // stod stops quietly at the first character it cannot use, so `used` is compared with the
    // length: "1.5x" uses 3 of 4 characters and is refused.
    std::size_t used = 0;
    double scale = 0;
    try {
      scale = std::stod(text, &used);
    } catch (const std::exception&) {
      used = 0;
    }
    // Written as !(scale > 0) so that NaN is refused too. It also catches an empty text, where
    // `used` and the length are both 0 but scale is still 0.
    if (used != text.size() || !(scale > 0)) {
      throw std::invalid_argument(name + " needs a positive number, not '" + text + "'");
    }
    line.connect.time_scale = scale;
  } else {
    throw std::invalid_argument("unknown option '" + std::string(option) + "'");
  }
}

// Applies a configuration file's settings as if their options stood in its place; an error of
// a value names the file and line.
void apply_file(CommandLine& line, const std::vector<ConfigSetting>& settings) {
  for (const ConfigSetting& setting : settings) {
    // A setting that holds text counts as on; only a bool of false switches an option off.
    const bool on = !std::holds_alternative<bool>(setting.value) || std::get<bool>(setting.value);
    const ValueOf value = [&]() -> const std::string& {
      // Throws std::bad_variant_access if the setting holds a bool, which the catch below does not
      // handle: a setting for an option with a value must hold a string.
      return std::get<std::string>(setting.value);
    };
    try {
      // Passes the file's key as the name, so that an error speaks of the key the user wrote and
      // not of the option behind it.
      apply(line, setting.key.option, std::string(setting.key.key), value, on);
    } catch (const std::invalid_argument& error) {
      throw ConfigFileError(setting.where + ": " + error.what());
    }
  }
}

}  // namespace

std::string usage() {
  // The log's size and file count in the text come from the defaults themselves, so the help
  // follows when they change. The size is divided down to whole MiB.
  const LogOptions log_defaults;
  return "Usage: zelvo_sila_server [options]\n"
         "Serves one Zelvo shaker to SiLA 2 clients.\n"
         "\n"
         "Options:\n"
         "  -p PORT            serial port of the instrument (default: search every port)\n"
         "  -sn SERIAL         serial number the instrument must have\n"
         "  --address ADDRESS  address to listen on (default 127.0.0.1)\n"
         "  --grpc-port PORT   TCP port (default 50052; 0 picks a free one)\n"
         "  --cert FILE        PEM certificate (chain) for TLS; needs --key\n"
         "  --key FILE         PEM private key of --cert\n"
         "  --client-ca FILE   PEM CA certificate(s): only clients with a certificate signed\n"
         "                     by one of them may connect (mutual TLS)\n"
         "  --insecure         plain text instead of TLS\n"
         "  --name TEXT        server name (at most 255 characters), kept from now on\n"
         "  --state-dir DIR    folder with one folder per instrument (serial number) for its\n"
         "                     UUID, name, certificate and key\n"
         "                     (default $XDG_STATE_HOME/zelvo/sila)\n"
         "  --state-file FILE  where the server keeps its UUID and name, instead; the\n"
         "                     certificate and key go beside it\n"
         "  --records FILE     the run records file (default $ZELVO_RUNS_DB, else\n"
         "                     $XDG_DATA_HOME/zelvo/runs.sqlite)\n"
         "  --records-central CONNINFO\n"
         "                     ship the run records to this central PostgreSQL database, a\n"
         "                     libpq connection string without a password (default\n"
         "                     $ZELVO_RUNS_CENTRAL; empty: not shipped)\n"
         "  --execution-lifetime SECONDS\n"
         "                     how long a command's execution stays known after its end\n"
         "                     (default 600)\n"
         "  --max-streams N    most streams (subscriptions, command streams) served at once\n"
         "                     (default 256)\n"
         "  --log              also write the log into the folder log: a new file every\n"
         "                     " +
         std::to_string(log_defaults.file_size / 1024 / 1024) + " MiB, the " +
         std::to_string(log_defaults.rotated_files) +
         " before it kept (NAME.1.log the newest)\n"
         "  --log-level LEVEL  lowest level logged: debug (adds every exchange with the\n"
         "                     instrument), info, warning or error (default info)\n"
         "  --time-scale X     kernel seconds per real second (for a simulator at that scale)\n"
         "  --config FILE      read options from FILE as if they stood here: key = value\n"
         "                     lines, the key a long option without dashes (serial-port\n"
         "                     for -p, serial-number for -sn), yes or no for an option\n"
         "                     without a value; lines beginning with # are skipped\n"
         "  --config-if-present FILE\n"
         "                     the same; nothing when FILE does not exist\n"
         "  -h, --help         show this text\n"
         "Later options override earlier ones.\n";
}

// Works through the arguments from left to right, each one overwriting what came before, and
// checks combinations only at the end. Throws std::invalid_argument for a bad option or value, and
// ConfigFileError for a bad value in a configuration file.
CommandLine parse_command_line(const std::vector<std::string>& arguments) {
  CommandLine line;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& option = arguments[i];
    const auto value = [&]() -> const std::string& {
      if (i + 1 >= arguments.size()) throw std::invalid_argument(option + " needs a value");
      // Moves the loop's own index, so the value is not read again as an option. The next argument
      // is taken whatever it looks like: "-p --log" makes "--log" the port. `option` was bound
      // before the move and still names the option.
      return arguments[++i];
    };
    if (option == "--config" || option == "--config-if-present") {
      const bool if_present = option == "--config-if-present";
      // Applied at once, at this place in the line, so options after it override the file and the
      // file overrides those before it. apply() knows neither of these two options, so a file's
      // settings cannot read in another file through it.
      apply_file(line, read_config_file(value(), {.if_present = if_present}));
    } else {
      apply(line, option, option, value, true);
    }
  }
  // Checked after the loop, because the certificate may come from a file and the key from the
  // command line, in either order.
  if (line.server.certificate.has_value() != line.server.private_key.has_value()) {
    throw std::invalid_argument("--cert and --key go together");
  }
  // Looks at the final value of insecure, so one switched off by a later file does not conflict.
  // Testing the certificate covers the key as well, since the check above leaves both set or
  // neither.
  if (line.server.insecure && line.server.certificate) {
    throw std::invalid_argument("--insecure and --cert exclude each other");
  }
  if (line.server.insecure && line.server.client_ca) {
    throw std::invalid_argument("--insecure and --client-ca exclude each other");
  }
  return line;
}

}  // namespace zelvo::sila
