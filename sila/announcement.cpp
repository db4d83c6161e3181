// The DNS-SD announcement through avahi-client.
#include "sila/announcement.hpp"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/error.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <net/if.h>
#include <spdlog/spdlog.h>

#include <condition_variable>
#include <mutex>
#include <sstream>

#include "sila/listening.hpp"

namespace zelvo::sila {

namespace {

// A TXT entry is a DNS character string of at most 255 bytes, and Avahi refuses the whole service
// for a longer one: a long name or description is cut there, at the start of a UTF-8 character.
std::string txt_entry(std::string_view key, std::string_view value) {
  std::string entry = std::string(key) + "=" + std::string(value);
  if (entry.size() <= max_txt_entry_bytes) return entry;
  std::size_t end = max_txt_entry_bytes;
  while (end > key.size() + 1 && (static_cast<unsigned char>(entry[end]) & 0xC0) == 0x80) --end;
  entry.resize(end);
  return entry;
}

}  // namespace

std::vector<std::string> txt_entries(const AnnouncedServer& server) {
  std::vector<std::string> entries{txt_entry("version", server.version),
                                   txt_entry("server_name", server.name),
                                   txt_entry("description", server.description)};
  if (server.certificate_pem) {
    std::istringstream lines(*server.certificate_pem);
    std::string line;
    for (int index = 0; std::getline(lines, line);) {
      if (!line.empty()) entries.push_back("ca" + std::to_string(index++) + "=" + line);
    }
  }
  return entries;
}

namespace {

AvahiIfIndex avahi_interface(const ListeningInterface& where) {
  return where.index == 0 ? AVAHI_IF_UNSPEC : static_cast<AvahiIfIndex>(where.index);
}

AvahiProtocol avahi_protocol(const ListeningInterface& where) {
  switch (where.families) {
    case Families::ipv4:
      return AVAHI_PROTO_INET;
    case Families::ipv6:
      return AVAHI_PROTO_INET6;
    case Families::both:
      break;
  }
  return AVAHI_PROTO_UNSPEC;
}

// "every interface", or the interfaces' names: "lo", "eth0, wlan0".
std::string names_of(const std::vector<ListeningInterface>& interfaces) {
  std::string names;
  for (const auto& where : interfaces) {
    if (where.index == 0) return "every interface";
    char name[IF_NAMESIZE] = {};
    if (!names.empty()) names += ", ";
    names += ::if_indextoname(where.index, name) != nullptr ? std::string(name)
                                                            : std::to_string(where.index);
  }
  return names;
}

}  // namespace

struct Announcement::State {
  AnnouncedServer server;  // guarded by the poll's lock once the poll runs
  // Where it is announced: set by the constructor before the poll runs, constant after.
  std::vector<ListeningInterface> interfaces;
  AvahiThreadedPoll* poll = nullptr;
  AvahiClient* client = nullptr;     // guarded by the poll's lock once the poll runs
  AvahiEntryGroup* group = nullptr;  // guarded by the poll's lock
  bool warned = false;               // guarded by the poll's lock
  bool polling = false;              // set by the constructor only: the poll thread runs
  mutable std::mutex settle_mutex;   // guards has_settled (a leaf)
  mutable std::condition_variable settle_changed;
  bool has_settled = false;

  // The poll's lock, when its thread runs.
  class Lock {
   public:
    // Without a running poll thread there is nothing to lock against, so the lock is left out.
    // Since polling no longer changes after the constructor, this choice holds for the object's
    // life.
    explicit Lock(const State& state) : poll_(state.polling ? state.poll : nullptr) {
      if (poll_ != nullptr) avahi_threaded_poll_lock(poll_);
    }
    ~Lock() {
      if (poll_ != nullptr) avahi_threaded_poll_unlock(poll_);
    }
    // A copy would unlock a second time.
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    AvahiThreadedPoll* poll_;
  };

  // The caller owns the list and has to free it with avahi_string_list_free.
  static AvahiStringList* txt_list(const AnnouncedServer& announced) {
    AvahiStringList* txt = nullptr;
    for (const auto& entry : txt_entries(announced)) {
      txt = avahi_string_list_add(txt, entry.c_str());
    }
    // Each entry went in at the front.
    return avahi_string_list_reverse(txt);
  }

  void warn_once(const std::string& what, int error) {
    if (warned) return;
    warned = true;
    spdlog::warn("[SILA] Not announced on the network ({}: {})", what, avahi_strerror(error));
    settle();
  }

  // Established or given up: what settled() waits for.
  void settle() {
    {
      std::lock_guard lock(settle_mutex);
      has_settled = true;
    }
    settle_changed.notify_all();
  }

  // On Avahi's poll thread (or in avahi_client_new on the constructor's thread).
  void publish(AvahiClient* running) {
    if (group == nullptr) group = avahi_entry_group_new(running, &State::on_group, this);
    if (group == nullptr) return warn_once("entry group", avahi_client_errno(running));
    if (!avahi_entry_group_is_empty(group)) return;
    AvahiStringList* txt = txt_list(server);
    int error = AVAHI_OK;
    for (const auto& where : interfaces) {
      error = avahi_entry_group_add_service_strlst(
          group, avahi_interface(where), avahi_protocol(where), AvahiPublishFlags{},
          server.uuid.c_str(), "_sila._tcp", nullptr, nullptr,
          static_cast<std::uint16_t>(server.port), txt);
      if (error != AVAHI_OK) break;
    }
    avahi_string_list_free(txt);
    if (error == AVAHI_OK) error = avahi_entry_group_commit(group);
    if (error != AVAHI_OK) return warn_once("service", error);
  }

  // With the poll's lock held, after a change of `server`: announces its TXT entries in place
  // of the published ones wherever it is announced; `what` names the change for the warning.
  void update_txt(std::string_view what) {
    // Not yet published: publish() takes the new entries.
    if (group == nullptr || avahi_entry_group_is_empty(group)) return;
    AvahiStringList* txt = txt_list(server);
    int error = AVAHI_OK;
    for (const auto& where : interfaces) {
      error = avahi_entry_group_update_service_txt_strlst(
          group, avahi_interface(where), avahi_protocol(where), AvahiPublishFlags{},
          server.uuid.c_str(), "_sila._tcp", nullptr, txt);
      if (error != AVAHI_OK) break;
    }
    avahi_string_list_free(txt);
    if (error != AVAHI_OK) {
      spdlog::warn("[SILA] The announced {} stays the old one ({})", what, avahi_strerror(error));
    }
  }

  // The first call can come from inside avahi_client_new, before the constructor has stored the
  // client. That is why the client is taken from the parameter and not from the State.
  static void on_client(AvahiClient* client, AvahiClientState client_state, void* data) {
    auto* self = static_cast<State*>(data);
    switch (client_state) {
      case AVAHI_CLIENT_S_RUNNING:
        self->publish(client);
        break;
      case AVAHI_CLIENT_S_COLLISION:
      case AVAHI_CLIENT_S_REGISTERING:
        // The reset empties the group, which lets publish() get past its test when the client is
        // running again. Before the first publication there is no group yet.
        if (self->group != nullptr) avahi_entry_group_reset(self->group);
        break;
      case AVAHI_CLIENT_FAILURE:
        self->warn_once("daemon", avahi_client_errno(client));
        break;
      case AVAHI_CLIENT_CONNECTING:
        break;
    }
  }

  static void on_group(AvahiEntryGroup* group, AvahiEntryGroupState group_state, void* data) {
    auto* self = static_cast<State*>(data);
    if (group_state == AVAHI_ENTRY_GROUP_ESTABLISHED) {
      spdlog::info("[SILA] Announced as {} (_sila._tcp) on {}", self->server.uuid,
                   names_of(self->interfaces));
      self->settle();
    } else if (group_state == AVAHI_ENTRY_GROUP_COLLISION ||
               group_state == AVAHI_ENTRY_GROUP_FAILURE) {
      self->warn_once("name", avahi_client_errno(avahi_entry_group_get_client(group)));
    }
  }
};

Announcement::Announcement(AnnouncedServer server) : state_(std::make_unique<State>()) {
  state_->server = std::move(server);
  state_->interfaces = listening_interfaces(state_->server.address);
  if (state_->interfaces.empty()) {
    spdlog::warn("[SILA] Not announced on the network (no network interface holds {})",
                 state_->server.address);
    state_->settle();
    return;
  }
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
  if (avahi_threaded_poll_start(state_->poll) < 0) {
    state_->warn_once("poll", AVAHI_ERR_FAILURE);
    return;
  }
  state_->polling = true;
}

Announcement::~Announcement() {
  // Stopping joins the thread, so no callback can run while the client is freed. The poll goes
  // last because the client uses it until then.
  if (state_->poll != nullptr) avahi_threaded_poll_stop(state_->poll);
  // Freeing the client frees its entry group and withdraws the announcement.
  if (state_->client != nullptr) avahi_client_free(state_->client);
  if (state_->poll != nullptr) avahi_threaded_poll_free(state_->poll);
}

// Read without the lock, as the pointer is written in the constructor alone.
bool Announcement::active() const noexcept { return state_->client != nullptr; }

bool Announcement::settled(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->settle_mutex);
  return state_->settle_changed.wait_for(lock, timeout, [this] { return state_->has_settled; });
}

void Announcement::rename(const std::string& name) {
  const State::Lock lock(*state_);
  state_->server.name = name;
  state_->update_txt("server name");
}

void Announcement::set_certificate(const std::string& certificate_pem) {
  const State::Lock lock(*state_);
  state_->server.certificate_pem = certificate_pem;
  state_->update_txt("certificate");
}

std::vector<std::string> Announcement::txt() const {
  const State::Lock lock(*state_);
  return txt_entries(state_->server);
}

}  // namespace zelvo::sila
