// Environment look-ups.
#include "support/env_variables.hpp"

#include <spdlog/spdlog.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <iostream>

namespace zelvo::support {
namespace {

// Answers look-ups by name, where only COMPUTERNAME yields an entry: a non-empty environment
// variable wins, and the host name stands in otherwise. If gethostname fails as well, the entry is
// still made, with an empty value.
std::string host_name() {
  char name[HOST_NAME_MAX + 1] = {};
  // One byte of the zeroed buffer is held back, so the name stays terminated even if it is cut
  // short.
  if (gethostname(name, sizeof name - 1) != 0) {
    return {};
  }
  return name;
}

std::string computer_name() {
  const char* from_environment = std::getenv("COMPUTERNAME");
  if (from_environment != nullptr && *from_environment != '\0') {
    std::cout << from_environment << '\n';
    return from_environment;
  }
  return host_name();
}

}  // namespace

std::map<std::string, std::string> get_env_variables(const std::vector<std::string>& names,
                                                     bool log) {
  std::map<std::string, std::string> values;
  for (const auto& name : names) {
    if (name != "COMPUTERNAME") {
      continue;
    }
    const std::string value = computer_name();
    if (log) {
      spdlog::info("Env variable {}:  {}", name, value);
    }
    values[name] = value;
  }
  return values;
}

}  // namespace zelvo::support
