// Reading values of the environment the program runs in.
//
// Thread safety: reads the environment; do not call while another thread changes it.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace zelvo::support {

/// Values for the given names, in a map from name to value. Only "COMPUTERNAME" is known: the
/// environment variable of that name when it is set and not empty (then also printed to standard
/// output), otherwise the host name. Other names get no entry. With `log`, each known name writes
/// "Env variable {name}:  {value}" at information level.
std::map<std::string, std::string> get_env_variables(const std::vector<std::string>& names,
                                                     bool log = false);

}  // namespace zelvo::support
