// The command line of zelvo_lab: options applied one by one, a configuration file's settings
// at the place of its --config.
#include "lab/command_line.hpp"

#include <charconv>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string_view>

#include "lab/config_keys.hpp"

namespace zelvo::lab {
namespace {

namespace fs = std::filesystem;

// The whole text must be the number: for "80x" from_chars stops before the end, and that counts as
// an error just like empty text, a leading "+" or blank, or a value too large for int. Both bounds
// are allowed values.
int number_of(const std::string& name, const std::string& text, int min, int max) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < min || value > max) {
    throw std::invalid_argument(name + " needs a number from " + std::to_string(min) + " to " +
                                std::to_string(max) + ", not '" + text + "'");
  }
  return value;
}

// "host:port" or "[v6address]:port".
Endpoint endpoint_of(const std::string& name, const std::string& text) {
  // Builds the exception without throwing it, so that each place below reads as a throw and shares
  // one wording.
  const auto wrong = [&](const std::string& why) {
    return std::invalid_argument(name + " needs HOST:PORT, not '" + text + "'" + why);
  };
  // The last colon separates the port, because an IPv6 address has colons of its own: "[::1]:8080"
  // splits into "[::1]" and "8080".
  const auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) throw wrong("");
  std::string host = text.substr(0, colon);
  if (host.front() == '[') {
    // Fewer than three characters means nothing stands between the brackets. The brackets are then
    // cut off, so "[::1]" is stored as "::1".
    if (host.size() < 3 || host.back() != ']') throw wrong("");
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    // Without brackets the split would be a guess: "::1:8080" could be an address with a port or
    // an address alone.
    throw wrong(" (an IPv6 address in brackets: [ADDRESS]:PORT)");
  }
  // Port 0 is refused here, unlike for --http-port, since a server to connect to needs a real
  // port. A missing port, as in "host:", fails in number_of() as empty text.
  return {.host = host, .port = number_of(name, text.substr(colon + 1), 1, 65535)};
}

// Names match exactly, in lower case. An unknown name gives nothing, and the caller words the
// error because it knows the option's name.
std::optional<spdlog::level::level_enum> level_named(std::string_view name) {
  if (name == "debug") return spdlog::level::debug;
  if (name == "info") return spdlog::level::info;
  if (name == "warning") return spdlog::level::warn;
  if (name == "error") return spdlog::level::err;
  return std::nullopt;
}

// A file name that is not empty.
fs::path file_of(const std::string& name, const std::string& text) {
  // Only emptiness is checked; whether the file exists or can be read is not looked at here.
  if (text.empty()) throw std::invalid_argument(name + " needs a file name");
  return text;
}

// The value of the option being applied; only an option that has one asks, so that the command
// line takes its next argument for those alone. Throws std::invalid_argument when it has none.
using ValueOf = std::function<const std::string&()>;

// Sets what `option` stands for; `name` is what its errors call it (the option, or a file's
// key). An option without a value is switched on, or off when `on` is false (a file's no).
void apply(ServeOptions& options, std::string_view option, const std::string& name,
           const ValueOf& value, bool on) {
  // Servers add up over the command line and its configuration files, whereas a repeated option
  // with a single value replaces the earlier one.
  if (option == "--server") {
    options.servers.push_back(endpoint_of(name, value()));
  } else if (option == "--no-discovery") {
    // The option is worded as a negative, so the flag is inverted: given on the command line it
    // turns discovery off, and "no" in a file turns discovery on.
    options.discovery = !on;
  } else if (option == "--trust") {
    options.trust.trust_file = file_of(name, value());
  } else if (option == "--trust-announced") {
    options.trust.trust_announced = on;
  } else if (option == "--pins") {
    options.trust.pins_file = file_of(name, value());
  } else if (option == "--client-cert") {
    options.trust.client_certificate = file_of(name, value());
  } else if (option == "--client-key") {
    options.trust.client_key = file_of(name, value());
  } else if (option == "--insecure") {
    options.trust.insecure = on;
  } else if (option == "--http-address") {
    options.http_address = value();
    if (options.http_address.empty()) throw std::invalid_argument(name + " needs an address");
  } else if (option == "--http-port") {
    // 0 is allowed here: it asks for a free port.
    options.http_port = number_of(name, value(), 0, 65535);
  } else if (option == "--https-cert") {
    options.https_cert = file_of(name, value());
  } else if (option == "--https-key") {
    options.https_key = file_of(name, value());
  } else if (option == "--https-client-ca") {
    options.https_client_ca = file_of(name, value());
  } else if (option == "--allow-control") {
    options.allow_control = on;
  } else if (option == "--users") {
    options.users = file_of(name, value());
  } else if (option == "--records") {
    // The value is fetched once and kept, because on the command line each call of value() moves
    // on to the next argument. A second call would swallow the option that follows.
    const std::string& records = value();
    if (records.empty()) throw std::invalid_argument(name + " needs a file or a connection string");
    options.records = records;
  } else if (option == "--log-level") {
    const std::string& level_name = value();
    const auto level = level_named(level_name);
    if (!level) {
      throw std::invalid_argument(name + " needs debug, info, warning or error, not '" +
                                  level_name + "'");
    }
    options.log_level = *level;
  } else {
    // Stray words on the command line end up here too, since each argument that is not taken as a
    // value is treated as an option.
    throw std::invalid_argument("unknown option '" + std::string(option) + "'");
  }
}

// Settings go through the same apply() as command-line options, in the order they are read, so
// both obey the same value rules and a later setting overrides an earlier one.
void apply_file(ServeOptions& options, const fs::path& path, bool if_present) {
  for (const support::ConfigSetting& setting :
       support::read_config_file(path, config_syntax(), {.if_present = if_present})) {
    // A text setting counts as on; a yes/no setting passes its own value. A file's "no" can
    // therefore undo a switch that an earlier option turned on.
    const bool on = !std::holds_alternative<bool>(setting.value) || std::get<bool>(setting.value);
    const ValueOf value = [&]() -> const std::string& {
      // Runs only when apply() asks for a value, so a yes/no setting does not get here as long as
      // the key table and apply() agree on which options take one. If they disagree, std::get
      // throws std::bad_variant_access, which the handler below does not catch.
      return std::get<std::string>(setting.value);
    };
    try {
      // The key is passed as the name so that an error speaks of what stands in the file, not of
      // the dashed option.
      apply(options, setting.key.option, std::string(setting.key.key), value, on);
    } catch (const std::invalid_argument& error) {
      // Adds the setting's place in the file, which apply() does not know, and changes the type so
      // that callers can tell a file's fault from one on the command line.
      throw support::ConfigFileError(setting.where + ": " + error.what());
    }
  }
}

// Looks at combinations only, so it must run after the last option: the two halves of a pair may
// come in either order, or one from a file and the other from the command line.
void check(const ServeOptions& options) {
  const auto fault = [](const std::string& why) { return std::invalid_argument(why); };
  if (options.https_cert.has_value() != options.https_key.has_value()) {
    throw fault("--https-cert and --https-key go together");
  }
  // The key need not be tested again, since the check above has already tied it to the
  // certificate.
  if (options.https_client_ca && !options.https_cert) {
    throw fault("--https-client-ca needs --https-cert and --https-key");
  }
  if (options.trust.client_certificate.has_value() != options.trust.client_key.has_value()) {
    throw fault("--client-cert and --client-key go together");
  }
  if (options.allow_control && !options.https_cert) {
    throw fault("--allow-control needs HTTPS (--https-cert and --https-key)");
  }
  // Control needs a way to log in: passwords from a users file or client certificates. Either is
  // enough.
  if (options.allow_control && !options.users && !options.https_client_ca) {
    throw fault("--allow-control needs --users or --https-client-ca");
  }
}

// Separate from the serving options: it knows --users alone, so --config or --help after add-user
// is refused as unknown. The options and the name may come in either order.
AddUser parse_add_user(const std::vector<std::string>& arguments) {
  AddUser command{.users = default_users_file(), .name = {}};
  std::optional<std::string> name;
  // Starts at 1 because argument 0 is the word add-user itself.
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--users") {
      if (i + 1 >= arguments.size()) throw std::invalid_argument("--users needs a value");
      command.users = file_of(argument, arguments[++i]);
    } else if (argument.starts_with("-")) {
      // This also catches an attempt to pass a password as an option, hence the hint. As a result
      // a user name cannot begin with "-".
      throw std::invalid_argument("unknown option of add-user '" + argument +
                                  "' (the password is asked for, never given)");
    } else if (name) {
      throw std::invalid_argument("add-user takes one NAME");
    } else {
      name = argument;
    }
  }
  if (!name) throw std::invalid_argument("add-user needs a NAME");
  command.name = *name;
  return command;
}

fs::path xdg_folder(const char* variable, const char* fallback_below_home) {
  // Only an absolute path counts; an empty or relative value is ignored and the fallback below
  // HOME is used.
  if (const char* set = std::getenv(variable); set != nullptr && *set == '/') return set;
  const char* home = std::getenv("HOME");
  // The null test is needed because a path cannot be built from a null pointer. Without HOME the
  // result is the fallback as a relative path.
  return fs::path(home != nullptr ? home : "") / fallback_below_home;
}

}  // namespace

// With XDG_STATE_HOME unset and HOME=/home/lab this gives
// /home/lab/.local/state/zelvo/lab/pins.json.
fs::path default_pins_file() {
  return xdg_folder("XDG_STATE_HOME", ".local/state") / "zelvo/lab/pins.json";
}

fs::path default_users_file() {
  return xdg_folder("XDG_CONFIG_HOME", ".config") / "zelvo/lab/users";
}

// Nothing ties this text to the code: an option or default changed in apply(),
// parse_command_line() or the default_ functions has to be changed here by hand too.
std::string usage() {
  return "Usage: zelvo_lab [options]\n"
         "       zelvo_lab add-user [--users FILE] NAME\n"
         "Shows every Zelvo shaker served over SiLA 2 on one web page, live.\n"
         "\n"
         "Servers:\n"
         "  --server HOST:PORT     a SiLA server to follow besides those found by DNS-SD\n"
         "                         (repeatable; an IPv6 address in brackets)\n"
         "  --no-discovery         follow only the servers given\n"
         "  --trust FILE           PEM: the lab's CA certificate(s) or pinned server\n"
         "                         certificates\n"
         "  --trust-announced      trust the certificate a server announces by DNS-SD,\n"
         "                         pinned at first sight for its server UUID\n"
         "  --pins FILE            where those pins are kept\n"
         "                         (default $XDG_STATE_HOME/zelvo/lab/pins.json)\n"
         "  --client-cert FILE     PEM client certificate for servers that require one\n"
         "  --client-key FILE      its PEM private key\n"
         "  --insecure             reach the servers in plain text, without TLS\n"
         "\n"
         "The page:\n"
         "  --http-address ADDR    address to serve the page on (default 127.0.0.1)\n"
         "  --http-port N          its TCP port (default 8480; 0 picks a free one)\n"
         "  --https-cert FILE      PEM certificate: serve the page over HTTPS\n"
         "  --https-key FILE       its PEM private key\n"
         "  --https-client-ca FILE PEM CA certificate(s): users log in by a client\n"
         "                         certificate signed by one of them (its subject CN)\n"
         "  --allow-control        let logged-in users stop a shake and switch off\n"
         "                         temperature control (needs HTTPS, and --users or\n"
         "                         --https-client-ca)\n"
         "  --users FILE           the users who log in by password (made by add-user)\n"
         "  --records FILE|CONNINFO\n"
         "                         the run records (default $ZELVO_RUNS_CENTRAL when set,\n"
         "                         else $ZELVO_RUNS_DB, else\n"
         "                         $XDG_DATA_HOME/zelvo/runs.sqlite)\n"
         "\n"
         "  --config FILE          read options from FILE as if they stood here: key = value\n"
         "                         lines, the key a long option without dashes, yes or no\n"
         "                         for an option without a value, server on several lines;\n"
         "                         lines beginning with # are skipped\n"
         "  --config-if-present FILE\n"
         "                         the same; nothing when FILE does not exist\n"
         "  --log-level LEVEL      lowest level logged to standard error: debug, info,\n"
         "                         warning or error (default info)\n"
         "  -h, --help             show this text\n"
         "  --version              show the version\n"
         "\n"
         "add-user adds a user to the users file (default $XDG_CONFIG_HOME/zelvo/lab/users)\n"
         "or gives them a new password: it asks for it twice on the terminal, or reads one\n"
         "line from standard input when that is not a terminal.\n"
         "Once serving, it prints \"zelvo_lab ready: URL\" on standard output.\n"
         "Later options override earlier ones.\n";
}

Command parse_command_line(const std::vector<std::string>& arguments) {
  // The word counts only as the first argument; after an option it is refused as an unknown
  // option.
  if (!arguments.empty() && arguments.front() == "add-user") return parse_add_user(arguments);
  ServeOptions options;
  // Set before the loop, so that --pins or a file's setting replaces it.
  options.trust.pins_file = default_pins_file();
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& option = arguments[i];
    const auto value = [&]() -> const std::string& {
      if (i + 1 >= arguments.size()) throw std::invalid_argument(option + " needs a value");
      // Advancing the loop's own index keeps the value from being read as the next option. The
      // next argument is taken whatever it looks like: "--pins --insecure" names a file
      // "--insecure".
      return arguments[++i];
    };
    // Returns at once, without check() and without reading what follows; a bad option before it
    // still throws first.
    if (option == "-h" || option == "--help") return ShowHelp{};
    if (option == "--version") return ShowVersion{};
    if (option == "--config" || option == "--config-if-present") {
      // The file is applied on the spot, so position decides: an --http-port after --config
      // overrides the file's port, one before it is overridden.
      apply_file(options, file_of(option, value()), option == "--config-if-present");
    } else {
      // A switch on the command line can only be turned on; the option serves as its own name in
      // errors.
      apply(options, option, option, value, true);
    }
  }
  check(options);
  return options;
}

}  // namespace zelvo::lab
