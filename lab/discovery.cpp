// Browsing and resolving _sila._tcp through avahi-client.
#include "lab/discovery.hpp"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <spdlog/spdlog.h>

#include <cctype>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

namespace zelvo::lab {
namespace {

constexpr const char* service_type = "_sila._tcp";

// "0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0": eight, four, four, four and twelve hex digits.
bool is_uuid(const std::string& text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash_here = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash_here ? text[i] != '-' : std::isxdigit(static_cast<unsigned char>(text[i])) == 0) {
      return false;
    }
  }
  return true;
}

// The value of the TXT entry `key`; absent when there is no such entry.
std::optional<std::string> txt_value(AvahiStringList* txt, const std::string& key) {
  AvahiStringList* entry = avahi_string_list_find(txt, key.c_str());
  if (entry == nullptr) return std::nullopt;
  char* found_key = nullptr;
  char* value = nullptr;
  std::size_t size = 0;
  if (avahi_string_list_get_pair(entry, &found_key, &value, &size) < 0) return std::nullopt;
  std::string text = value != nullptr ? std::string(value, size) : std::string();
  avahi_free(found_key);
  avahi_free(value);
  return text;
}

// The PEM text of the entries ca0, ca1, ... up to the first one missing, a line each.
std::optional<std::string> announced_certificate(AvahiStringList* txt) {
  std::string pem;
  for (int index = 0;; ++index) {
    const auto line = txt_value(txt, "ca" + std::to_string(index));
    if (!line) break;
    pem += *line + "\n";
  }
  if (pem.empty()) return std::nullopt;
  return pem;
}

// An IPv6 address in fe80::/10, reachable only through the interface it was seen on.
bool is_link_local_v6(const AvahiAddress& address) {
  return address.proto == AVAHI_PROTO_INET6 && address.data.ipv6.address[0] == 0xfe &&
         (address.data.ipv6.address[1] & 0xc0) == 0x80;
}

bool same(const Endpoint& a, const Endpoint& b) {
  return std::tie(a.host, a.port, a.uuid, a.announced_certificate, a.announced_name) ==
         std::tie(b.host, b.port, b.uuid, b.announced_certificate, b.announced_name);
}

bool is_ipv4(const Endpoint& endpoint) { return endpoint.host.find(':') == std::string::npos; }

}  // namespace

struct Discovery::State {
  // One interface and protocol a service is seen on, and what its resolver found there.
  struct Place {
    State* state = nullptr;
    std::string instance;
    AvahiServiceResolver* resolver = nullptr;
    bool pending = true;                 // until its resolver has found it or given up
    std::optional<Endpoint> endpoint{};  // absent until resolved, or when unusable
  };
  struct Service {
    std::map<std::pair<AvahiIfIndex, AvahiProtocol>, Place> places;
    std::optional<Endpoint> reported{};
  };

  DiscoveryCallbacks callbacks;
  AvahiThreadedPoll* poll = nullptr;
  AvahiClient* client = nullptr;            // guarded by the poll's lock once the poll runs
  AvahiServiceBrowser* browser = nullptr;   // guarded by the poll's lock
  std::map<std::string, Service> services;  // by instance name; guarded by the poll's lock
  bool warned = false;                      // guarded by the poll's lock
  bool polling = false;                     // set by the constructor only: the poll thread runs

  void warn_once(const std::string& what, int error) {
    if (warned) return;
    warned = true;
    spdlog::warn("[LAB] No servers found by DNS-SD ({}: {}); the given servers are followed", what,
                 avahi_strerror(error));
  }

  // Reports `service` when the endpoint it is best reached at is new or has changed, once every
  // place it is seen on has been resolved (so that an IPv6 address is not reported first when an
  // IPv4 one is on its way).
  void report(const std::string& instance, Service& service) {
    const Endpoint* best = nullptr;
    for (const auto& [where, place] : service.places) {
      if (place.pending) return;
      if (!place.endpoint) continue;
      if (best == nullptr || (is_ipv4(*place.endpoint) && !is_ipv4(*best))) {
        best = &*place.endpoint;
      }
    }
    if (best == nullptr || (service.reported && same(*service.reported, *best))) return;
    if (!service.reported) {
      spdlog::info("[LAB] Found {} {} at {}", service_type, instance, best->address());
    }
    service.reported = *best;
    if (callbacks.found) callbacks.found(*best);
  }

  void forget_place(const std::string& instance, std::pair<AvahiIfIndex, AvahiProtocol> where) {
    auto service = services.find(instance);
    if (service == services.end()) return;
    auto place = service->second.places.find(where);
    if (place == service->second.places.end()) return;
    if (place->second.resolver != nullptr) avahi_service_resolver_free(place->second.resolver);
    service->second.places.erase(place);
    if (!service->second.places.empty()) return report(instance, service->second);
    const auto reported = std::move(service->second.reported);
    services.erase(service);
    if (!reported) return;
    spdlog::info("[LAB] Lost {} {}", service_type, instance);
    if (callbacks.lost) callbacks.lost(*reported);
  }

  static void on_resolved(AvahiServiceResolver* resolver, AvahiIfIndex, AvahiProtocol,
                          AvahiResolverEvent event, const char*, const char*, const char*,
                          const char*, const AvahiAddress* address, std::uint16_t port,
                          AvahiStringList* txt, AvahiLookupResultFlags, void* data) {
    auto* place = static_cast<Place*>(data);
    State& self = *place->state;
    const std::string instance = place->instance;
    if (event != AVAHI_RESOLVER_FOUND) {
      // The resolver has given up (timed out); the place stays until the browser removes it.
      spdlog::debug(
          "[LAB] {} {} does not resolve: {}", service_type, instance,
          avahi_strerror(avahi_client_errno(avahi_service_resolver_get_client(resolver))));
      avahi_service_resolver_free(resolver);
      place->resolver = nullptr;
      place->pending = false;
      place->endpoint.reset();
      return self.report(instance, self.services[instance]);
    }
    place->pending = false;
    if (is_link_local_v6(*address)) {
      place->endpoint.reset();
      return self.report(instance, self.services[instance]);
    }
    char host[AVAHI_ADDRESS_STR_MAX] = {};
    avahi_address_snprint(host, sizeof host, address);
    Endpoint endpoint{.host = host, .port = port, .discovered = true};
    if (is_uuid(instance)) endpoint.uuid = instance;
    endpoint.announced_name = txt_value(txt, "server_name");
    if (!endpoint.uuid && !endpoint.announced_name) endpoint.announced_name = instance;
    endpoint.announced_certificate = announced_certificate(txt);
    place->endpoint = std::move(endpoint);
    self.report(instance, self.services[instance]);
  }

  static void on_browsed(AvahiServiceBrowser* browser, AvahiIfIndex interface,
                         AvahiProtocol protocol, AvahiBrowserEvent event, const char* name,
                         const char* type, const char* domain, AvahiLookupResultFlags, void* data) {
    auto* self = static_cast<State*>(data);
    switch (event) {
      case AVAHI_BROWSER_NEW: {
        Place& place = self->services[name].places[{interface, protocol}];
        if (place.resolver != nullptr) return;
        place.state = self;
        place.instance = name;
        place.pending = true;
        place.resolver = avahi_service_resolver_new(
            avahi_service_browser_get_client(browser), interface, protocol, name, type, domain,
            AVAHI_PROTO_UNSPEC, AvahiLookupFlags{}, &State::on_resolved, &place);
        if (place.resolver == nullptr) {
          place.pending = false;
          spdlog::warn(
              "[LAB] {} {} is not resolved: {}", service_type, name,
              avahi_strerror(avahi_client_errno(avahi_service_browser_get_client(browser))));
        }
        break;
      }
      case AVAHI_BROWSER_REMOVE:
        self->forget_place(name, {interface, protocol});
        break;
      case AVAHI_BROWSER_FAILURE:
        self->warn_once("browser", avahi_client_errno(avahi_service_browser_get_client(browser)));
        break;
      case AVAHI_BROWSER_ALL_FOR_NOW:
      case AVAHI_BROWSER_CACHE_EXHAUSTED:
        break;
    }
  }

  // On Avahi's poll thread: a daemon that goes away is not looked for again.
  static void on_client(AvahiClient* client, AvahiClientState client_state, void* data) {
    if (client_state == AVAHI_CLIENT_FAILURE) {
      static_cast<State*>(data)->warn_once("daemon", avahi_client_errno(client));
    }
  }
};

Discovery::Discovery(DiscoveryCallbacks callbacks) : state_(std::make_unique<State>()) {
  state_->callbacks = std::move(callbacks);
  state_->poll = avahi_threaded_poll_new();
  if (state_->poll == nullptr) {
    state_->warn_once("poll", AVAHI_ERR_NO_MEMORY);
    return;
  }
  int error = 0;
  state_->client = avahi_client_new(avahi_threaded_poll_get(state_->poll), AvahiClientFlags{},
                                    &State::on_client, state_.get(), &error);
  if (state_->client == nullptr) {
    state_->warn_once("daemon", error);
    return;
  }
  state_->browser =
      avahi_service_browser_new(state_->client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, service_type,
                                nullptr, AvahiLookupFlags{}, &State::on_browsed, state_.get());
  if (state_->browser == nullptr || avahi_threaded_poll_start(state_->poll) < 0) {
    state_->warn_once(state_->browser == nullptr ? "browser" : "poll",
                      avahi_client_errno(state_->client));
    avahi_client_free(state_->client);
    state_->client = nullptr;
    return;
  }
  state_->polling = true;
}

Discovery::~Discovery() {
  if (state_->polling) avahi_threaded_poll_stop(state_->poll);
  // Freeing the client frees its browser and resolvers.
  if (state_->client != nullptr) avahi_client_free(state_->client);
  if (state_->poll != nullptr) avahi_threaded_poll_free(state_->poll);
}

bool Discovery::active() const noexcept {
  if (!state_->polling) return false;
  avahi_threaded_poll_lock(state_->poll);
  const bool browsing = state_->browser != nullptr && !state_->warned;
  avahi_threaded_poll_unlock(state_->poll);
  return browsing;
}

}  // namespace zelvo::lab
