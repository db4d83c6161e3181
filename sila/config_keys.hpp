// The keys of a configuration file of zelvo_sila_server and the options they stand for. The
// table is data (config_keys.cpp): an option that a file may set gets one line there.
//
// Thread safety: any thread; the table is constant.
#pragma once

#include <span>
#include <string_view>

namespace zelvo::sila {

/// What a key takes: the option's value, or yes/no for an option without one (a flag on or off).
enum class KeyTakes { value, yes_or_no };

/// One key of a configuration file.
struct ConfigKey {
  std::string_view key;     ///< as the file writes it, e.g. "grpc-port"
  std::string_view option;  ///< the command-line option it stands for, e.g. "--grpc-port"
  KeyTakes takes = KeyTakes::value;
};

/// Every key a configuration file may set.
std::span<const ConfigKey> config_keys();

/// The entry of `key`; null when a file may not set it.
const ConfigKey* find_config_key(std::string_view key);

}  // namespace zelvo::sila
