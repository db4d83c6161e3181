// Finding the SiLA servers on the local network by DNS-SD, through the Avahi daemon: every
// service of type "_sila._tcp" is resolved, on each interface and protocol it is seen on, and
// reported as an Endpoint: the resolved address (IPv4 preferred; an IPv6 link-local address,
// which needs its interface, is not used), its port, the instance name as its uuid when that is a
// UUID (a service with another instance name is reported without uuid, named by its server_name
// entry or else by its instance name), announced_name from the TXT entry server_name and
// announced_certificate from the PEM lines in ca0, ca1, ... joined in order.
//
// A service is reported again when what it says changes (its TXT entries after a SetServerName
// or a renewed certificate, its port or address), and lost once the browser has removed it on
// every interface it was seen on.
//
// Without a running daemon, or when it refuses the browser, one warning is logged and nothing is
// ever reported: the lab goes on with the servers it was given. A daemon that starts (or comes
// back) later is not looked for; the lab must be started again to find servers by DNS-SD then.
//
// Threads: Avahi's own poll thread, started by the constructor and stopped and joined by the
// destructor, runs the callbacks, with the poll's lock (avahi_threaded_poll_lock) held; that lock
// guards the client, the browser and every service's resolvers and last report. A callback must
// not destroy the Discovery and should return soon (no network calls): the next report waits for
// it. After the destructor has returned, no callback runs any more.
#pragma once

#include <functional>
#include <memory>

#include "lab/endpoint.hpp"

namespace zelvo::lab {

struct DiscoveryCallbacks {
  /// A service found, or one whose report has changed; `endpoint.discovered` is true.
  std::function<void(const Endpoint& endpoint)> found{};
  /// A service gone from every interface: `endpoint` is the one last reported for it.
  std::function<void(const Endpoint& endpoint)> lost{};
};

class Discovery {
 public:
  /// Starts browsing; never throws for want of a daemon (see above).
  explicit Discovery(DiscoveryCallbacks callbacks);
  /// Stops browsing and joins the poll thread.
  ~Discovery();
  Discovery(const Discovery&) = delete;
  Discovery& operator=(const Discovery&) = delete;

  /// Whether the daemon was reached and the browser runs (nothing has failed). Not from a
  /// callback: it takes the poll's lock.
  bool active() const noexcept;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace zelvo::lab
