// Where a SiLA server is.
#include "lab/endpoint.hpp"

namespace zelvo::lab {

std::string Endpoint::address() const {
  const std::string port_text = ":" + std::to_string(port);
  if (host.find(':') != std::string::npos) return "[" + host + "]" + port_text;
  return host + port_text;
}

}  // namespace zelvo::lab
