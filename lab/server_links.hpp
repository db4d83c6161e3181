// ServerLinks: every SiLA server the lab view follows, one ServerLink each, and the control the
// page may use through them (ShakerControl).
//
// add() takes a server given on the command line or found by DNS-SD. A server is one link:
// found again by its UUID when known, else by "host:port". A discovered server that comes back
// on another port (restarted with a free port) is followed there. A given server that turns out
// to be one already followed by discovery stands down and its tile goes. withdraw() is for a
// server that DNS-SD says is gone: its tile says so until it is announced again.
//
//   ServerLinks links(model, trust);
//   links.add({.host = "pc12", .port = 50051});
//   links.add(discovered_endpoint);             // from the DNS-SD browser
//   ControlOutcome outcome = links.stop_shaking(tile_id);
//
// Threads: any thread may call any member. `mutex_` guards the list of links; it is taken before
// a link's own lock and never held while a link starts calls. Links are kept until the
// destructor, which ends each of them (see ServerLink); destroy the web server, whose threads
// call stop_shaking() and switch_off_temperature(), first.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lab/endpoint.hpp"
#include "lab/lab_model.hpp"
#include "lab/server_link.hpp"
#include "lab/shaker_control.hpp"
#include "lab/trust.hpp"

namespace zelvo::lab {

class ServerLinks final : public ShakerControl {
 public:
  ServerLinks(LabModel& model, Trust& trust);
  ~ServerLinks() override;
  ServerLinks(const ServerLinks&) = delete;
  ServerLinks& operator=(const ServerLinks&) = delete;

  /// Follows the server at `endpoint`, unless a link follows it already (then a discovered one
  /// that moved or was withdrawn follows its new announcement).
  void add(const Endpoint& endpoint);
  /// The discovered server `uuid` has left the network; nothing when no link follows it.
  void withdraw(const std::string& uuid);

  /// "no shaker ID" for a tile no link has.
  ControlOutcome stop_shaking(std::string_view id) override;
  ControlOutcome switch_off_temperature(std::string_view id) override;

 private:
  bool identified(ServerLink& link, const std::string& uuid);
  ServerLink* find_tile(std::string_view id) const;

  LabModel& model_;
  Trust& trust_;
  RetryTimer timer_;
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<ServerLink>> links_{};  // guarded by mutex_; never erased
  bool closing_ = false;                              // guarded by mutex_
};

}  // namespace zelvo::lab
