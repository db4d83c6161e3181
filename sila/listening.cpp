// The listening address and the trial bind.
#include "sila/listening.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <stdexcept>
#include <system_error>

namespace zelvo::sila {
namespace {

// The address without the brackets an IPv6 address may come in.
std::string bare(const std::string& address) {
  // "[::1]" becomes "::1", the form inet_pton and getaddrinfo take. The size check also keeps
  // front() and back() from being called on an empty string.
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

// Binds one socket to `where`; 0 or the errno of the failure.
int trial_bind(const addrinfo& where) {
  const int fd = ::socket(where.ai_family, where.ai_socktype | SOCK_CLOEXEC, where.ai_protocol);
  if (fd < 0) return errno;
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // errno is saved before close, which may overwrite it.
  const int error = ::bind(fd, where.ai_addr, where.ai_addrlen) == 0 ? 0 : errno;
  ::close(fd);
  return error;
}

}  // namespace

std::string listening_address(const std::string& address, int port) {
  // "::1" with port 8080 gives "[::1]:8080", while an address already in brackets is left as it
  // is. An empty address has no colon, so front() is not reached for it.
  const bool ipv6 = address.find(':') != std::string::npos && address.front() != '[';
  return (ipv6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

bool is_loopback(const std::string& address) {
  const std::string host = bare(address);
  // This is the only name accepted; no other is resolved, so it counts as not loopback.
  if (host == "localhost") return true;
  in_addr ipv4{};
  if (::inet_pton(AF_INET, host.c_str(), &ipv4) == 1) return (ntohl(ipv4.s_addr) >> 24) == 127;
  in6_addr ipv6{};
  return ::inet_pton(AF_INET6, host.c_str(), &ipv6) == 1 && IN6_IS_ADDR_LOOPBACK(&ipv6);
}

void check_can_listen(const std::string& address, int port) {
  const std::string where = listening_address(address, port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV | AI_ADDRCONFIG;
  addrinfo* found = nullptr;
  const std::string host = bare(address);
  // An empty address is passed as null, which with AI_PASSIVE resolves to the wildcard addresses.
  const int resolved = ::getaddrinfo(host.empty() ? nullptr : host.c_str(),
                                     std::to_string(port).c_str(), &hints, &found);
  if (resolved != 0) {
    throw std::runtime_error("cannot listen on " + where + ": " + ::gai_strerror(resolved));
  }
  // Frees the list on the throwing path below as well.
  const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, &::freeaddrinfo);
  // Each trial socket is closed before the next address is tried, and the first failure ends the
  // check.
  for (const addrinfo* each = found; each != nullptr; each = each->ai_next) {
    if (const int error = trial_bind(*each); error != 0) {
      throw std::runtime_error("cannot listen on " + where + ": " + bind_failure_cause(error));
    }
  }
}

}  // namespace zelvo::sila
