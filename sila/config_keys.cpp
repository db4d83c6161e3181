// The table of configuration keys: the long option names without their dashes, and a name for
// each short option. Not in it: --config and --config-if-present (a file cannot name another),
// --time-scale (for tests against a simulator) and --help.
#include "sila/config_keys.hpp"

#include <array>

namespace zelvo::sila {
namespace {

constexpr std::array keys{
    ConfigKey{.key = "serial-port", .option = "-p"},
    ConfigKey{.key = "serial-number", .option = "-sn"},
    ConfigKey{.key = "address", .option = "--address"},
    ConfigKey{.key = "grpc-port", .option = "--grpc-port"},
    ConfigKey{.key = "cert", .option = "--cert"},
    ConfigKey{.key = "key", .option = "--key"},
    ConfigKey{.key = "client-ca", .option = "--client-ca"},
    ConfigKey{.key = "insecure", .option = "--insecure", .takes = KeyTakes::yes_or_no},
    ConfigKey{.key = "name", .option = "--name"},
    ConfigKey{.key = "state-dir", .option = "--state-dir"},
    ConfigKey{.key = "state-file", .option = "--state-file"},
    ConfigKey{.key = "records", .option = "--records"},
    ConfigKey{.key = "records-central", .option = "--records-central"},
    ConfigKey{.key = "execution-lifetime", .option = "--execution-lifetime"},
    ConfigKey{.key = "max-streams", .option = "--max-streams"},
    ConfigKey{.key = "log-level", .option = "--log-level"},
    ConfigKey{.key = "log", .option = "--log", .takes = KeyTakes::yes_or_no},
};

}  // namespace

std::span<const ConfigKey> config_keys() { return keys; }

const ConfigKey* find_config_key(std::string_view key) {
  return support::find_config_key(keys, key);
}

support::ConfigSyntax config_syntax() {
  static constexpr std::array<std::string_view, 2> file_keys{"config", "config-if-present"};
  return {.keys = keys, .file_keys = file_keys};
}

}  // namespace zelvo::sila
