// Where the server listens: the address as gRPC takes it, whether it is loopback, the network
// interfaces it reaches, and a trial bind that tells, before the instrument is touched, whether
// the port can be had and why not.
//
// The server listens without SO_REUSEPORT (gRPC's default would let a second server share a busy
// port and split the connections between two instruments); the trial bind sets only
// SO_REUSEADDR, as gRPC does, so a port held by a listening socket is refused and one left in
// TIME_WAIT is not.
//
// Thread safety: pure functions; any thread.
#pragma once

#include <string>
#include <vector>

namespace zelvo::sila {

/// "address:port", with an IPv6 address in brackets.
std::string listening_address(const std::string& address, int port);

/// Whether `address` reaches this computer only: localhost, 127.0.0.0/8 or ::1.
bool is_loopback(const std::string& address);

/// The address families a server listens with on an interface.
enum class Families { ipv4, ipv6, both };

/// A network interface that a listening address reaches.
struct ListeningInterface {
  unsigned index = 0;  ///< the interface's index (if_nametoindex); 0: every interface
  Families families = Families::both;
  bool operator==(const ListeningInterface&) const = default;
};

/// The network interfaces on which a server listening on `address` can be reached, each once:
/// the loopback interface for localhost, 127.0.0.0/8 and ::1; the interface that holds the
/// address for any other address of this computer; every interface (index 0) for 0.0.0.0 and ::
/// (both families: gRPC takes either as its dual-stack wildcard). A name counts as every address
/// it resolves to. Empty when the address does not resolve or no interface holds it.
std::vector<ListeningInterface> listening_interfaces(const std::string& address);

/// Binds a TCP socket to every address `address` resolves to, at `port` (0: any free port), and
/// closes it again. Throws std::runtime_error naming the address and the cause ("is in use",
/// "is not an address of this computer", ...) when one cannot be bound.
void check_can_listen(const std::string& address, int port);

}  // namespace zelvo::sila
