// Where a SiLA server is and how it was learnt of: given on the command line or in the
// configuration file, or found by DNS-SD (with what its announcement says).
#pragma once

#include <optional>
#include <string>

namespace zelvo::lab {

struct Endpoint {
  std::string host;  ///< a name or an address as given or resolved
  int port = 0;
  /// The server UUID, from the DNS-SD instance name; absent for a server given by address.
  std::optional<std::string> uuid{};
  /// The certificate the announcement carries (TXT entries ca0, ca1, ...), PEM.
  std::optional<std::string> announced_certificate{};
  /// The server_name entry of the announcement.
  std::optional<std::string> announced_name{};
  bool discovered = false;  ///< found by DNS-SD rather than given

  /// "host:port", "[v6address]:port" for an IPv6 address.
  std::string address() const;
};

}  // namespace zelvo::lab
