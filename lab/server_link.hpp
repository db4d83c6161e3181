// ServerLink: the lab view's client of one SiLA server, following it into its LabModel tile.
//
// An attempt reads who the server is (SiLAService: ServerUUID, ServerName, ServerType,
// ImplementedFeatures) and, for a Zelvo server, subscribes to DeviceControl Status and Overview,
// ShakingControl ActualSpeed, TemperatureControl CurrentTemperature (when served) and, while
// Overview names a Shake in progress, that Shake's intermediate responses. Nothing is polled:
// every value comes from a subscription. A server of another maker gets a tile with its name,
// type and features and nothing more.
//
// When a call or stream fails the tile says "unreachable" with the cause in words, the values no
// longer known are cleared, and a new attempt follows after a backoff from 1 s doubling up to
// 5 s. A server refusing the subscriptions because a client holds its lock is shown locked and
// tried again the same way. A discovered server whose UUID differs from its announcement is
// shown untrusted, as is one whose certificate the Trust refuses.
//
//   ServerLink link(model, trust, timer, endpoint, [](ServerLink&, const std::string& uuid) {
//     return true;  // false: another link follows this server already, this one stands down
//   });
//   link.start();
//
// Threads: every call runs on gRPC's callback threads and the next attempt on the RetryTimer's;
// no thread of its own and none per stream.
// Any thread may call the public members. `mutex_` guards the link's state and is held while
// writing the tile (the LabModel's lock is a leaf under it); it is never held while calling into
// gRPC, whose reactions may run on the calling thread. The destructor cancels every call and
// waits until the last reaction has returned.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lab/endpoint.hpp"
#include "lab/lab_model.hpp"
#include "lab/retry_timer.hpp"
#include "lab/shaker_control.hpp"
#include "lab/trust.hpp"

namespace grpc {
class ClientContext;
class Status;
}  // namespace grpc

namespace zelvo::lab {

/// The ServerType a Zelvo SiLA server announces.
inline constexpr std::string_view kZelvoServerType = "ZelvoShaker";
/// The backoff between attempts: from kFirstRetry, doubled after each failure up to kLastRetry.
inline constexpr std::chrono::seconds kFirstRetry{1};
inline constexpr std::chrono::seconds kLastRetry{5};
/// How long the reads of an attempt (SiLAService) may take.
inline constexpr std::chrono::seconds kReadTimeout{10};

class ServerLink {
 public:
  /// Told, on a gRPC thread and without the link's lock, that the server said `uuid`; returns
  /// false when the link is to stand down because another link follows that server.
  using Identified = std::function<bool(ServerLink& link, const std::string& uuid)>;

  /// The tile's id is the endpoint's UUID when it has one, else its "host:port"; it becomes the
  /// server's UUID once the server has said it. Nothing is called before start().
  /// `timer` runs its next attempts.
  ServerLink(LabModel& model, Trust& trust, RetryTimer& timer, Endpoint endpoint,
             Identified identified);
  /// Cancels every call and waits for their ends; does not wait for a server that does not
  /// answer.
  ~ServerLink();
  ServerLink(const ServerLink&) = delete;
  ServerLink& operator=(const ServerLink&) = delete;

  /// Makes the tile and begins the first attempt.
  void start();
  /// The server is announced (again): a link that was withdrawn tries again, one whose endpoint
  /// moved (a restarted server on another port) or whose announced certificate changed makes a
  /// new channel; each at once.
  void announce(const Endpoint& endpoint);
  /// The server has left the network: every call ends, the tile says unreachable "withdrawn
  /// from the network" and no attempt follows until announce().
  void withdraw();

  std::string tile_id() const;
  /// The UUID the server said, or else the one it was announced with; absent for a given server
  /// not reached yet.
  std::optional<std::string> uuid() const;
  Endpoint endpoint() const;
  /// True once the link has given way to another one following the same server.
  bool stood_down() const;

  /// ShakingControl.StopShaking; blocks until the server answers or kControlTimeout has passed.
  ControlOutcome stop_shaking();
  /// TemperatureControl.SwitchOffTemperatureControl; blocks as stop_shaking() does.
  ControlOutcome switch_off_temperature();

 private:
  struct Session;
  class Call;
  template <class Request, class Response>
  class Subscription;
  template <class Request, class Response>
  class UnaryCall;
  enum class Stream { status, actual_speed, temperature, overview, shake };
  struct Identity;

  void begin_attempt();
  void identify(const std::shared_ptr<Session>& session, const Identity& identity);
  void subscribe(const std::shared_ptr<Session>& session, bool temperature);
  void follow_shake(const std::shared_ptr<Session>& session, const std::string& execution);
  void stream_ended(const std::shared_ptr<Session>& session, Stream stream,
                    const grpc::Status& status);
  /// Ends the attempt of `session` (when still the current one): the tile gets `reach` and
  /// `detail`, its unknown values are cleared and the next attempt is due after the backoff.
  void fail(const std::shared_ptr<Session>& session, Reach reach, const std::string& detail,
            bool locked = false);
  /// The tile says `reach` with `detail`, its unknown values cleared; logged when that is news.
  void show_failure(const Endpoint& endpoint, Reach reach, const std::string& detail,
                    bool locked);  // mutex_ held
  void schedule_retry();           // mutex_ held
  void retry_due(std::uint64_t attempt);
  /// Marks the current attempt over and returns its calls, to be cancelled without the lock.
  std::vector<std::shared_ptr<Call>> end_attempt();  // mutex_ held
  void cancel(const std::vector<std::shared_ptr<Call>>& calls);
  ControlOutcome control(const std::function<grpc::Status(Session&, grpc::ClientContext&)>& call);
  void stand_down();

  bool is_current(const Session& session) const;                     // mutex_ held
  void update_tile(const std::function<void(ShakerView&)>& change);  // mutex_ held
  /// Counts `call` as pending when its session is the current one; false: do not start it.
  bool add_call(const std::shared_ptr<Call>& call);
  /// `call` has ended: no longer one to cancel.
  void detach(const Call& call);
  /// The last reaction of `call` returns: drops the call, the last moment it touches the link.
  void release(std::shared_ptr<Call> call);

  LabModel& model_;
  Trust& trust_;
  RetryTimer& timer_;
  const Identified identified_;

  mutable std::mutex mutex_;
  std::condition_variable idle_;        // notified when pending_ reaches 0
  Endpoint endpoint_;                   // guarded by mutex_
  std::string tile_id_;                 // guarded by mutex_
  std::optional<std::string> uuid_{};   // said by the server; guarded by mutex_
  std::uint64_t attempt_ = 0;           // the current attempt; guarded by mutex_
  std::shared_ptr<Session> session_{};  // of the current attempt; guarded by mutex_
  // The channel to endpoint_, kept across attempts, and those to endpoints left behind: a
  // channel's last owner is the link, so that none goes on a gRPC thread. Guarded by mutex_.
  std::shared_ptr<grpc::Channel> channel_{};
  std::vector<std::shared_ptr<grpc::Channel>> old_channels_{};
  std::chrono::seconds backoff_ = kFirstRetry;  // guarded by mutex_
  bool withdrawn_ = false;                      // guarded by mutex_
  bool stood_down_ = false;                     // guarded by mutex_
  bool stopping_ = false;                       // the destructor runs; guarded by mutex_
  std::list<std::shared_ptr<Call>> calls_{};    // in flight; guarded by mutex_
  int pending_ = 0;  // calls whose last reaction has not returned; guarded by mutex_
};

}  // namespace zelvo::lab
