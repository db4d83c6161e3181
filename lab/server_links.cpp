// The set of server links, one per SiLA server.
#include "lab/server_links.hpp"

namespace zelvo::lab {

// Maps discovery events and page requests onto the right ServerLink. Methods choose a link under
// mutex_, release it and only then call into the link, because a link's reactions come back
// through identified(), which takes the same mutex. The raw pointer stays usable after the unlock,
// since links leave links_ only in the destructor. A link that has stood down stays in the list
// and is skipped by every search.
ServerLinks::ServerLinks(LabModel& model, Trust& trust) : model_(model), trust_(trust) {}

ServerLinks::~ServerLinks() {
  std::vector<std::unique_ptr<ServerLink>> links;
  {
    const std::scoped_lock lock(mutex_);
    closing_ = true;
    links = std::move(links_);
  }
  // Without the lock: a link ending waits for its reactions, which may ask identified().
  links.clear();
}

void ServerLinks::add(const Endpoint& endpoint) {
  ServerLink* started = nullptr;
  ServerLink* announced = nullptr;
  {
    const std::scoped_lock lock(mutex_);
    if (closing_) return;
    for (const auto& link : links_) {
      if (link->stood_down()) continue;
      const Endpoint known = link->endpoint();
      // With a UUID the address does not matter, so a server that moved from port 50051 to 50060
      // still matches its link.
      const bool same_server =
          endpoint.uuid ? link->uuid() == endpoint.uuid : known.address() == endpoint.address();
      if (same_server) {
        if (!known.discovered || !endpoint.discovered) return;
        announced = link.get();
        break;
      }
      // A link given by address may not have learned its server's UUID yet, so a discovered
      // endpoint at that address starts no second link.
      if (known.address() == endpoint.address() && !known.discovered) return;
    }
    if (!announced) {
      links_.push_back(std::make_unique<ServerLink>(
          model_, trust_, timer_, endpoint,
          [this](ServerLink& link, const std::string& uuid) { return identified(link, uuid); }));
      started = links_.back().get();
    }
  }
  if (started) started->start();
  if (announced) announced->announce(endpoint);
}

void ServerLinks::withdraw(const std::string& uuid) {
  ServerLink* gone = nullptr;
  {
    const std::scoped_lock lock(mutex_);
    for (const auto& link : links_) {
      // Only discovered links are withdrawn; one given by address keeps trying whatever discovery
      // says.
      if (!link->stood_down() && link->endpoint().discovered && link->uuid() == uuid) {
        gone = link.get();
        break;
      }
    }
  }
  if (gone) gone->withdraw();
}

ControlOutcome ServerLinks::stop_shaking(std::string_view id) {
  ServerLink* link = find_tile(id);
  if (!link) return {.done = false, .message = "no shaker " + std::string(id)};
  return link->stop_shaking();
}

ControlOutcome ServerLinks::switch_off_temperature(std::string_view id) {
  ServerLink* link = find_tile(id);
  if (!link) return {.done = false, .message = "no shaker " + std::string(id)};
  return link->switch_off_temperature();
}

bool ServerLinks::identified(ServerLink& link, const std::string& uuid) {
  const std::scoped_lock lock(mutex_);
  if (closing_) return false;
  for (const auto& other : links_) {
    if (other.get() == &link || other->stood_down()) continue;
    // The second link to reach a server gives way to the one that follows it already.
    if (other->uuid() == uuid) return false;
  }
  return true;
}

ServerLink* ServerLinks::find_tile(std::string_view id) const {
  const std::scoped_lock lock(mutex_);
  for (const auto& link : links_) {
    if (!link->stood_down() && link->tile_id() == id) return link.get();
  }
  return nullptr;
}

}  // namespace zelvo::lab
