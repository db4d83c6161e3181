// The table of configuration keys. Not in it: --config and --config-if-present (a file cannot
// name another), --help and --version.
#include "lab/config_keys.hpp"

#include <array>

namespace zelvo::lab {
namespace {

using support::ConfigKey;
using support::KeyTakes;

// Pairs the keys a configuration file may set with the command-line options they stand for, and
// hands both tables to the configuration reader as one ConfigSyntax. Only server is marked
// repeatable, matching the list of servers in ServeOptions; the keys marked yes_or_no switch
// something on or off.
constexpr std::array keys{
    ConfigKey{.key = "server", .option = "--server", .repeatable = true},
    ConfigKey{.key = "no-discovery", .option = "--no-discovery", .takes = KeyTakes::yes_or_no},
    ConfigKey{.key = "trust", .option = "--trust"},
    ConfigKey{
        .key = "trust-announced", .option = "--trust-announced", .takes = KeyTakes::yes_or_no},
    ConfigKey{.key = "pins", .option = "--pins"},
    ConfigKey{.key = "client-cert", .option = "--client-cert"},
    ConfigKey{.key = "client-key", .option = "--client-key"},
    ConfigKey{.key = "insecure", .option = "--insecure", .takes = KeyTakes::yes_or_no},
    ConfigKey{.key = "http-address", .option = "--http-address"},
    ConfigKey{.key = "http-port", .option = "--http-port"},
    ConfigKey{.key = "https-cert", .option = "--https-cert"},
    ConfigKey{.key = "https-key", .option = "--https-key"},
    ConfigKey{.key = "https-client-ca", .option = "--https-client-ca"},
    ConfigKey{.key = "allow-control", .option = "--allow-control", .takes = KeyTakes::yes_or_no},
    ConfigKey{.key = "users", .option = "--users"},
    ConfigKey{.key = "records", .option = "--records"},
    ConfigKey{.key = "log-level", .option = "--log-level"},
};

// Kept apart from the keys that may be set. The size is written out, so a third name needs it
// raised, and removing one without lowering it would leave an empty view in the list.
constexpr std::array<std::string_view, 2> file_keys{"config", "config-if-present"};

}  // namespace

// Both tables have static storage, so the result may refer to them at any time.
support::ConfigSyntax config_syntax() { return {.keys = keys, .file_keys = file_keys}; }

}  // namespace zelvo::lab
