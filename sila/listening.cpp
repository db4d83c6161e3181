// The listening address and the trial bind.
#include "sila/listening.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace zelvo::sila {
namespace {

// The address without the brackets an IPv6 address may come in.
std::string bare(const std::string& address) {
  // The size test keeps front() and back() off an empty string. "[::1]" becomes "::1".
  if (address.size() >= 2 && address.front() == '[' && address.back() == ']') {
    return address.substr(1, address.size() - 2);
  }
  return address;
}

std::string bind_failure_cause(int error) {
  switch (error) {
    case EADDRINUSE:
      return "the port is in use (by another server?)";
    case EADDRNOTAVAIL:
      return "the address is not one of this computer";
    case EACCES:
      return "permission denied (ports below 1024 need privileges)";
    default:
      return std::system_category().message(error);
  }
}

using AddressList = std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)>;

// Every address that `address` stands for, at `port`, as a listening socket takes them. Throws
// std::runtime_error when it does not resolve.
AddressList resolve(const std::string& address, int port) {
  addrinfo hints{};
  // Both families are asked for, so a name such as localhost may give an IPv4 and an IPv6 address.
  // The socket type keeps each address from coming back once per type.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV | AI_ADDRCONFIG;
  addrinfo* found = nullptr;
  const std::string host = bare(address);
  // A null host together with AI_PASSIVE stands for the wildcard address, so an empty address
  // means every interface.
  const int resolved = ::getaddrinfo(host.empty() ? nullptr : host.c_str(),
                                     std::to_string(port).c_str(), &hints, &found);
  if (resolved != 0) {
    throw std::runtime_error("cannot listen on " + listening_address(address, port) + ": " +
                             ::gai_strerror(resolved));
  }
  return {found, &::freeaddrinfo};
}

const in6_addr& ipv6_of(const sockaddr* address) {
  // The cast holds only for an AF_INET6 address; callers test sa_family first.
  return reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
}

const in_addr& ipv4_of(const sockaddr* address) {
  return reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
}

bool is_wildcard(const sockaddr* address) {
  if (address->sa_family == AF_INET) return ipv4_of(address).s_addr == htonl(INADDR_ANY);
  return address->sa_family == AF_INET6 && IN6_IS_ADDR_UNSPECIFIED(&ipv6_of(address));
}

bool is_loopback_address(const sockaddr* address) {
  if (address->sa_family == AF_INET) return (ntohl(ipv4_of(address).s_addr) >> 24) == 127;
  return address->sa_family == AF_INET6 && IN6_IS_ADDR_LOOPBACK(&ipv6_of(address));
}

// Whether an interface's address `held` is `wanted` (a link-local IPv6 address with a scope: on
// the interface the scope names).
bool same_address(const sockaddr* held, const sockaddr* wanted) {
  if (held->sa_family != wanted->sa_family) return false;
  if (wanted->sa_family == AF_INET) return ipv4_of(held).s_addr == ipv4_of(wanted).s_addr;
  if (wanted->sa_family != AF_INET6) return false;
  const auto scope = reinterpret_cast<const sockaddr_in6*>(wanted)->sin6_scope_id;
  return std::memcmp(&ipv6_of(held), &ipv6_of(wanted), sizeof(in6_addr)) == 0 &&
         (scope == 0 || scope == reinterpret_cast<const sockaddr_in6*>(held)->sin6_scope_id);
}

// The index of the interface that holds `address`; for a loopback address that no interface
// holds as such (127.0.0.2), the loopback interface's.
std::optional<unsigned> interface_holding(const ifaddrs* interfaces, const sockaddr* address) {
  for (const ifaddrs* each = interfaces; each != nullptr; each = each->ifa_next) {
    // An interface without an address has a null ifa_addr.
    if (each->ifa_addr != nullptr && same_address(each->ifa_addr, address)) {
      // if_nametoindex() answers 0 when it fails, for instance for an interface that has just
      // gone. That 0 must not be returned, as it would read as "every interface" in a
      // ListeningInterface.
      if (const unsigned index = ::if_nametoindex(each->ifa_name); index != 0) return index;
    }
  }
  if (!is_loopback_address(address)) return std::nullopt;
  for (const ifaddrs* each = interfaces; each != nullptr; each = each->ifa_next) {
    if ((each->ifa_flags & IFF_LOOPBACK) != 0) {
      if (const unsigned index = ::if_nametoindex(each->ifa_name); index != 0) return index;
    }
  }
  return std::nullopt;
}

// Binds one socket to `where`; 0 or the errno of the failure.
int trial_bind(const addrinfo& where) {
  const int fd = ::socket(where.ai_family, where.ai_socktype | SOCK_CLOEXEC, where.ai_protocol);
  if (fd < 0) return errno;
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const int error = ::bind(fd, where.ai_addr, where.ai_addrlen) == 0 ? 0 : errno;
  ::close(fd);
  return error;
}

}  // namespace

std::string listening_address(const std::string& address, int port) {
  // An address already in brackets is left alone: "::1" and "[::1]" at port 8080 both give
  // "[::1]:8080". For an empty address the find() fails first, so front() is not reached.
  const bool ipv6 = address.find(':') != std::string::npos && address.front() != '[';
  return (ipv6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

// Apart from "localhost" no name is looked up: the text must itself be a numeric address, so the
// answer does not depend on the resolver.
bool is_loopback(const std::string& address) {
  const std::string host = bare(address);
  if (host == "localhost") return true;
  in_addr ipv4{};
  if (::inet_pton(AF_INET, host.c_str(), &ipv4) == 1) return (ntohl(ipv4.s_addr) >> 24) == 127;
  in6_addr ipv6{};
  return ::inet_pton(AF_INET6, host.c_str(), &ipv6) == 1 && IN6_IS_ADDR_LOOPBACK(&ipv6);
}

std::vector<ListeningInterface> listening_interfaces(const std::string& address) {
  // Optional because AddressList has no default constructor with a function pointer as its
  // deleter, and the list must outlive the try block.
  std::optional<AddressList> addresses;
  try {
    // The port plays no part in which interfaces are reached, so 0 serves.
    addresses.emplace(resolve(address, 0));
  } catch (const std::runtime_error&) {
    return {};
  }
  ifaddrs* interfaces = nullptr;
  if (::getifaddrs(&interfaces) != 0) return {};
  const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owned(interfaces, &::freeifaddrs);
  std::vector<ListeningInterface> found;
  for (const addrinfo* each = addresses->get(); each != nullptr; each = each->ai_next) {
    // A wildcard covers everything, so it replaces whatever was found before it.
    if (is_wildcard(each->ai_addr)) return {{.index = 0, .families = Families::both}};
    const auto index = interface_holding(interfaces, each->ai_addr);
    if (!index) continue;
    const Families families = each->ai_family == AF_INET ? Families::ipv4 : Families::ipv6;
    const auto known = std::find_if(found.begin(), found.end(),
                                    [&](const auto& place) { return place.index == *index; });
    if (known == found.end()) {
      found.push_back({.index = *index, .families = families});
    } else if (known->families != families) {
      known->families = Families::both;
    }
  }
  return found;
}

void check_can_listen(const std::string& address, int port) {
  const std::string where = listening_address(address, port);
  const AddressList found = resolve(address, port);
  // Every address has to bind; the first that fails ends the check, even if others would do.
  for (const addrinfo* each = found.get(); each != nullptr; each = each->ai_next) {
    if (const int error = trial_bind(*each); error != 0) {
      throw std::runtime_error("cannot listen on " + where + ": " + bind_failure_cause(error));
    }
  }
}

}  // namespace zelvo::sila
