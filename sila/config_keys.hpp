// The keys of a configuration file of zelvo_sila_server and the options they stand for. The
// table is data (config_keys.cpp): an option that a file may set gets one line there.
//
// Thread safety: any thread; the table is constant.
#pragma once

#include <span>
#include <string_view>

#include "support/config_file.hpp"

namespace zelvo::sila {

using support::ConfigKey;
using support::KeyTakes;

/// Every key a configuration file may set.
std::span<const ConfigKey> config_keys();

/// The entry of `key`; null when a file may not set it.
const ConfigKey* find_config_key(std::string_view key);

/// The keys, and those of --config and --config-if-present, which a file may not hold.
support::ConfigSyntax config_syntax();

}  // namespace zelvo::sila
