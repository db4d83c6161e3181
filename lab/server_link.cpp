// One SiLA server followed into its tile by subscriptions on gRPC's callback API.
#include "lab/server_link.hpp"

#include <grpcpp/client_context.h>
#include <grpcpp/support/channel_arguments.h>
#include <grpcpp/support/client_callback.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <system_error>

#include "DeviceControl.grpc.pb.h"
#include "ShakingControl.grpc.pb.h"
#include "SiLAService.grpc.pb.h"
#include "TemperatureControl.grpc.pb.h"
#include "lab/call_failure.hpp"

namespace zelvo::lab {
namespace {

namespace silaservice = sila2::org::silastandard::core::silaservice::v1;
namespace devicecontrol = sila2::com::zelvo::instruments::devicecontrol::v1;
namespace shakingcontrol = sila2::com::zelvo::instruments::shakingcontrol::v1;
namespace temperaturecontrol = sila2::com::zelvo::instruments::temperaturecontrol::v1;
namespace framework = sila2::org::silastandard;

// Compared for an exact match with the feature identifiers the server lists; one that lists
// another version of the feature gets no temperature subscription.
constexpr std::string_view temperature_feature = "com.zelvo/instruments/TemperatureControl/v1";
// CurrentTemperature arrives in kelvin and the tile shows °C: 310.15 K is shown as 37 °C. The
// Overview's target temperature is taken as it comes, with no offset.
constexpr double zero_celsius_in_kelvin = 273.15;

// The values of a tile that are known only while the server is followed.
void clear_values(ShakerView& view) {
  // Names, server UUID, serial number, host, features and reach are left alone, so a tile that
  // loses its server can still be recognised. Callers that also change the reach or the lock set
  // them after this call, since it resets `locked`.
  view.state.reset();
  view.clamp_open = false;
  view.temperature_control = false;
  view.line_open = true;
  view.locked = false;
  view.actual_speed.reset();
  view.target_speed.reset();
  view.actual_temperature.reset();
  view.target_temperature.reset();
  view.elapsed_s.reset();
  view.remaining_s.reset();
  view.duration_s.reset();
  view.error.clear();
  view.warnings.clear();
  view.run_record_id.clear();
}

// Turns the server's 0 into an absent value for the target speed and the duration. follow_shake()
// relies on it: without a duration the tile shows no remaining time.
std::optional<std::int64_t> unless_zero(std::int64_t value) {
  if (value == 0) return std::nullopt;
  return value;
}

// gRPC's own reconnects no slower than ours, and a server gone without a word (its PC off)
// noticed by keepalive pings, no more often than a server lets a client ping without data.
grpc::ChannelArguments channel_arguments() {
  grpc::ChannelArguments arguments;
  arguments.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, 1000);
  arguments.SetInt(GRPC_ARG_MIN_RECONNECT_BACKOFF_MS, 1000);
  arguments.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, 5000);
  // A silent connection is pinged after 330 s and given up 20 s later, so a server that vanished
  // shows after about 350 s at the latest. The value stays above the 300 s that gRPC servers by
  // default demand between pings without data; pinging faster would get the connection closed.
  arguments.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, 330'000);
  arguments.SetInt(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, 20'000);
  return arguments;
}

// "000123" becomes "123", "000" becomes "0", and an empty string stays empty, so that an unknown
// serial number does not turn into "0".
std::string without_leading_zeros(const std::string& digits) {
  const auto first = digits.find_first_not_of('0');
  if (first == std::string::npos) return digits.empty() ? digits : "0";
  return digits.substr(first);
}

}  // namespace

// What one attempt has reached: its channel and stubs, and what its streams have said. The
// fields below the stubs are guarded by the link's mutex_.
struct ServerLink::Session {
  // The stubs are made from the member `channel`, not from the parameter, which has been moved
  // from by then. This depends on `channel` being declared before them.
  Session(std::uint64_t attempt_number, Endpoint at, std::shared_ptr<grpc::Channel> to)
      : attempt(attempt_number),
        endpoint(std::move(at)),
        channel(std::move(to)),
        service(silaservice::SiLAService::NewStub(channel)),
        device(devicecontrol::DeviceControl::NewStub(channel)),
        shaking(shakingcontrol::ShakingControl::NewStub(channel)),
        temperature(temperaturecontrol::TemperatureControl::NewStub(channel)) {}

  const std::uint64_t attempt;
  // The endpoint this attempt was made for. announce() may replace the link's endpoint_ while the
  // attempt goes on, so identity checks and failure messages use this copy.
  const Endpoint endpoint;
  const std::shared_ptr<grpc::Channel> channel;
  const std::unique_ptr<silaservice::SiLAService::Stub> service;
  const std::unique_ptr<devicecontrol::DeviceControl::Stub> device;
  const std::unique_ptr<shakingcontrol::ShakingControl::Stub> shaking;
  const std::unique_ptr<temperaturecontrol::TemperatureControl::Stub> temperature;

  bool over = false;          // failed, withdrawn, moved or ended: its values are no longer taken
  bool has_overview = false;  // the server has sent an Overview
  // Kept here because the target temperature on the tile needs both streams: Status says whether
  // control is on, the Overview says the target, and either may arrive first.
  bool heating = false;       // Status.TemperatureControl
  double overview_target_temperature = 0;  // °C, 0 while control is off
  // Empty while no Shake is followed. It changes in the Overview handler, which compares it with
  // the incoming id to notice that a Shake began, ended or gave way to another.
  std::string shake_execution{};           // the Shake whose intermediate responses are followed
  // Held so that the stream can be cancelled when the execution changes. The call in turn holds
  // the session, a cycle that end_attempt() breaks by resetting this pointer.
  std::shared_ptr<Call> shake_call{};
};

// Who the server says it is (SiLAService).
struct ServerLink::Identity {
  // Filled by four reads that follow one another, each started from the reaction to the one
  // before, so no two callbacks write it at once and it needs no lock.
  std::string uuid{};
  std::string name{};
  std::string type{};
  std::vector<std::string> features{};
};

// A call in flight: its context and session, kept alive by itself (self_) until its last
// reaction and by the link's list of calls, so that a cancel never meets a freed context.
class ServerLink::Call {
 public:
  Call(ServerLink& link, std::shared_ptr<Session> session)
      : link_(link), session_(std::move(session)) {}
  virtual ~Call() = default;
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  grpc::ClientContext& context() { return context_; }
  const Session& session() const { return *session_; }

 protected:
  // A plain reference: the link's destructor waits until pending_ is 0, and a call is counted
  // there until release(), the last thing it does with the link.
  ServerLink& link_;
  const std::shared_ptr<Session> session_;
  grpc::ClientContext context_;
  // Set once add_call() has accepted the call and moved out again when it ends. Set any earlier, a
  // refused call would own itself for good, as no reaction would ever come to let it go.
  std::shared_ptr<Call> self_{};
};

// A server-streaming subscription: each value to `on_value`, its end to the link. The starter
// fills in the request, which lives as long as the call, and starts the RPC on the reactor.
template <class Request, class Response>
class ServerLink::Subscription final : public Call, public grpc::ClientReadReactor<Response> {
 public:
  using OnValue = std::function<void(const Response&)>;
  using Starter =
      std::function<void(grpc::ClientContext*, Request*, grpc::ClientReadReactor<Response>*)>;

  static std::shared_ptr<Call> start(ServerLink& link, const std::shared_ptr<Session>& session,
                                     Stream stream, OnValue on_value, const Starter& starter) {
    auto call = std::make_shared<Subscription>(link, session, stream, std::move(on_value));
    // The call is listed before it is started, so an attempt that ends from here on finds it among
    // the calls to cancel. A refusal means the attempt is already over; nothing has been sent
    // then.
    if (!link.add_call(call)) return nullptr;
    call->self_ = call;
    starter(&call->context_, &call->request_, call.get());
    // The first read is queued before StartCall() sets the RPC going. From then on reactions may
    // come on another thread, even the last one; the local `call` keeps the object alive for the
    // return.
    call->StartRead(&call->response_);
    call->StartCall();
    return call;
  }

  Subscription(ServerLink& link, std::shared_ptr<Session> session, Stream stream, OnValue on_value)
      : Call(link, std::move(session)), stream_(stream), on_value_(std::move(on_value)) {}

  // A read that is not ok means no more values; OnDone() then brings the reason. The next read
  // starts after on_value_ has returned, so response_ is not overwritten while it is being looked
  // at, and the values of one stream are handled one after another.
  void OnReadDone(bool ok) override {
    if (!ok) return;
    on_value_(response_);
    this->StartRead(&response_);
  }

  // The order matters. Detached first, this call is not among those that stream_ended() may
  // cancel. Released last, it keeps the link alive through stream_ended(). release() may free this
  // object, so nothing here may touch a member after it.
  void OnDone(const grpc::Status& status) override {
    link_.detach(*this);
    link_.stream_ended(session_, stream_, status);
    link_.release(std::move(self_));
  }

 private:
  const Stream stream_;
  const OnValue on_value_;
  Request request_{};
  Response response_{};
};

// A unary call with a deadline of kReadTimeout; its end to `done`.
template <class Request, class Response>
class ServerLink::UnaryCall final : public Call {
 public:
  using Done = std::function<void(const grpc::Status&, const Response&)>;
  using Starter = std::function<void(grpc::ClientContext*, const Request*, Response*,
                                     std::function<void(grpc::Status)>)>;

  // When the attempt is already over, add_call() refuses and `done` is not called at all. A chain
  // of reads simply stops there, without reporting a failure.
  static void start(ServerLink& link, const std::shared_ptr<Session>& session,
                    const Starter& starter, Done done) {
    auto call = std::make_shared<UnaryCall>(link, session, std::move(done));
    call->context_.set_deadline(std::chrono::system_clock::now() + kReadTimeout);
    if (!link.add_call(call)) return;
    call->self_ = call;
    UnaryCall* raw = call.get();
    // The callback holds a bare pointer; self_ is what keeps the call alive until it runs. done_
    // comes before release() because it still uses the link, which could be destroyed as soon as
    // this call no longer counts as pending.
    starter(&raw->context_, &raw->request_, &raw->response_, [raw](grpc::Status status) {
      raw->link_.detach(*raw);
      raw->done_(status, raw->response_);
      raw->link_.release(std::move(raw->self_));
    });
  }

  UnaryCall(ServerLink& link, std::shared_ptr<Session> session, Done done)
      : Call(link, std::move(session)), done_(std::move(done)) {}

 private:
  const Done done_;
  Request request_{};
  Response response_{};
};

// Touches neither the network nor the model; start() does both. The tile goes by the announced
// UUID, or by the address when none was announced, until identify() learns the real one. tile_id_
// is made from endpoint_, so it has to be initialised after it.
ServerLink::ServerLink(LabModel& model, Trust& trust, RetryTimer& timer, Endpoint endpoint,
                       Identified identified)
    : model_(model),
      trust_(trust),
      timer_(timer),
      identified_(std::move(identified)),
      endpoint_(std::move(endpoint)),
      tile_id_(endpoint_.uuid.value_or(endpoint_.address())) {}

// stopping_ is set first, so that no new attempt or call gets in. The timer is cancelled without
// mutex_, because cancel() waits for a running retry, and that retry takes mutex_ itself: holding
// it here would deadlock.
ServerLink::~ServerLink() {
  std::vector<std::shared_ptr<Call>> calls;
  {
    const std::scoped_lock lock(mutex_);
    stopping_ = true;
    calls = end_attempt();
  }
  timer_.cancel(this);
  cancel(calls);
  calls.clear();
  std::unique_lock lock(mutex_);
  // Waits for the last reaction of each call, cancelled ones included. The link must therefore not
  // be destroyed from one of its own reactions, such as inside the identified_ callback: that call
  // still counts as pending and the wait would not end.
  idle_.wait(lock, [this] { return pending_ == 0; });
}

void ServerLink::start() {
  {
    const std::scoped_lock lock(mutex_);
    update_tile([&](ShakerView& view) {
      view.server_uuid = endpoint_.uuid.value_or("");
      view.name = endpoint_.announced_name.value_or("");
      view.host = endpoint_.address();
      view.reach = Reach::connecting;
    });
  }
  // Outside the lock, as begin_attempt() takes mutex_ itself. The tile is written before, so that
  // a quick failure has the last word over "connecting".
  begin_attempt();
}

void ServerLink::announce(const Endpoint& endpoint) {
  std::vector<std::shared_ptr<Call>> calls;
  {
    const std::scoped_lock lock(mutex_);
    if (stopping_ || stood_down_) return;
    const bool moved = endpoint.address() != endpoint_.address();
    const bool recertified = endpoint.announced_certificate != endpoint_.announced_certificate;
    endpoint_ = endpoint;
    // A repeated announcement with the same address and certificate leaves the running attempt
    // alone; the stored endpoint, with its name and UUID, serves from the next attempt on. After a
    // withdrawal even an unchanged announcement goes on and starts a new attempt, over the channel
    // kept from before.
    if (!moved && !recertified && !withdrawn_) return;
    // A channel is trusted by what the endpoint said when it was made.
    if ((moved || recertified) && channel_) old_channels_.push_back(std::move(channel_));
    withdrawn_ = false;
    // The new place gets a quick first retry, however long the waits for the old one had grown.
    backoff_ = kFirstRetry;
    calls = end_attempt();
    update_tile([&](ShakerView& view) {
      clear_values(view);
      view.host = endpoint_.address();
      view.reach = Reach::connecting;
      view.reach_detail.clear();
    });
  }
  cancel(calls);
  begin_attempt();
}

// No retry is scheduled, and end_attempt() makes one scheduled earlier stale, so the link rests
// until announce() clears withdrawn_. The channel is kept for that moment, but control() refuses
// to use it meanwhile.
void ServerLink::withdraw() {
  std::vector<std::shared_ptr<Call>> calls;
  {
    const std::scoped_lock lock(mutex_);
    if (stopping_ || stood_down_ || withdrawn_) return;
    withdrawn_ = true;
    calls = end_attempt();
    update_tile([](ShakerView& view) {
      clear_values(view);
      view.reach = Reach::unreachable;
      view.reach_detail = "withdrawn from the network";
    });
  }
  cancel(calls);
}

// Final for this link: nothing sets stood_down_ back, and announce(), withdraw(), retries and
// control() all check it. The tile is removed under the same lock that ends the session, so no
// late value of a stream can be written to it afterwards.
void ServerLink::stand_down() {
  std::vector<std::shared_ptr<Call>> calls;
  {
    const std::scoped_lock lock(mutex_);
    stood_down_ = true;
    calls = end_attempt();
    model_.remove(tile_id_);
  }
  cancel(calls);
}

std::string ServerLink::tile_id() const {
  const std::scoped_lock lock(mutex_);
  return tile_id_;
}

// The UUID the server itself gave once it was identified, before that the announced one, which may
// be absent.
std::optional<std::string> ServerLink::uuid() const {
  const std::scoped_lock lock(mutex_);
  return uuid_ ? uuid_ : endpoint_.uuid;
}

Endpoint ServerLink::endpoint() const {
  const std::scoped_lock lock(mutex_);
  return endpoint_;
}

bool ServerLink::stood_down() const {
  const std::scoped_lock lock(mutex_);
  return stood_down_;
}

ControlOutcome ServerLink::stop_shaking() {
  return control([](Session& session, grpc::ClientContext& context) {
    shakingcontrol::StopShaking_Responses response;
    return session.shaking->StopShaking(&context, {}, &response);
  });
}

ControlOutcome ServerLink::switch_off_temperature() {
  return control([](Session& session, grpc::ClientContext& context) {
    temperaturecontrol::SwitchOffTemperatureControl_Responses response;
    return session.temperature->SwitchOffTemperatureControl(&context, {}, &response);
  });
}

// Blocks the calling thread for up to kControlTimeout. The Session made here is not stored in
// session_, so the end of an attempt does not cancel the command, and the destructor does not wait
// for it; after the lock is released, no member of the link is used.
ControlOutcome ServerLink::control(
    const std::function<grpc::Status(Session&, grpc::ClientContext&)>& call) {
  // Also while the subscriptions are refused (a locked server): the page hears the reason.
  std::shared_ptr<Session> session;
  {
    const std::scoped_lock lock(mutex_);
    // channel_ outlives a failed attempt, so a command is still tried then and the server's own
    // answer reaches the page. It is empty until a first channel has been made, and after a move
    // until the next one.
    if (!channel_ || withdrawn_ || stood_down_) {
      return {.done = false, .message = "the server is not reached"};
    }
    session = std::make_shared<Session>(0, endpoint_, channel_);
  }
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + kControlTimeout);
  const grpc::Status status = call(*session, context);
  if (status.ok()) return {.done = true, .message = {}};
  return {.done = false, .message = failure_text(status)};
}

// Runs in three steps: take an attempt number and the endpoint under mutex_, get a channel without
// it, then lock again and go on only if the number still holds. Called from start(), announce()
// and the timer's thread, without mutex_.
void ServerLink::begin_attempt() {
  Endpoint endpoint;
  std::uint64_t attempt = 0;
  std::shared_ptr<grpc::Channel> channel;
  {
    const std::scoped_lock lock(mutex_);
    if (stopping_ || withdrawn_ || stood_down_) return;
    // From here on a retry scheduled for an earlier number does nothing when it comes due.
    attempt = ++attempt_;
    session_.reset();
    endpoint = endpoint_;
    channel = channel_;
  }
  if (channel) {
    // Reached again at once, not after gRPC's own backoff, which grows beyond ours.
    grpc::experimental::ChannelResetConnectionBackoff(channel.get());
  } else {
    try {
      channel = trust_.channel_for(endpoint, channel_arguments());
    } catch (const std::exception& refused) {
      const std::scoped_lock lock(mutex_);
      // end_attempt() raises attempt_ too, so this covers a withdrawal, a move, a stand-down and
      // the destructor as well. Whoever raised the number decides what follows, so no failure is
      // shown and no retry scheduled here.
      if (attempt != attempt_) return;
      // An untrusted server is retried like an unreachable one; the two differ in what the tile
      // says.
      const bool untrusted = dynamic_cast<const UntrustedServer*>(&refused) != nullptr;
      show_failure(endpoint, untrusted ? Reach::untrusted : Reach::unreachable, refused.what(),
                   false);
      schedule_retry();
      return;
    }
  }
  const auto session = std::make_shared<Session>(attempt, std::move(endpoint), channel);
  {
    const std::scoped_lock lock(mutex_);
    // Making the channel ran without the lock, so the endpoint may have moved or the link been
    // stopped in between. Storing this session then would bring an ended attempt back to life.
    if (stopping_ || attempt != attempt_) {
      if (!channel_) old_channels_.push_back(std::move(channel));
      return;
    }
    channel_ = std::move(channel);
    session_ = session;
  }

  // ServerUUID, then ServerName, ServerType and ImplementedFeatures, one after the other.
  auto identity = std::make_shared<Identity>();
  // Returns true when the chain must stop. By then fail() has ended the attempt, shown the reason
  // and scheduled the retry, so the callers just return.
  const auto failed = [this, session](const grpc::Status& status) {
    if (status.ok()) return false;
    fail(session, Reach::unreachable, failure_text(status));
    return true;
  };
  using silaservice::SiLAService;
  // The steps are defined from last to first because each captures the next one by value. The
  // reading itself begins below with ServerUUID.
  const auto read_features = [this, session, identity, failed] {
    UnaryCall<silaservice::Get_ImplementedFeatures_Parameters,
              silaservice::Get_ImplementedFeatures_Responses>::
        start(
            *this, session,
            [session](auto* context, auto* request, auto* response, auto done) {
              session->service->async()->Get_ImplementedFeatures(context, request, response,
                                                                 std::move(done));
            },
            [this, session, identity, failed](const grpc::Status& status, const auto& response) {
              if (failed(status)) return;
              for (const auto& feature : response.implementedfeatures()) {
                identity->features.push_back(feature.value());
              }
              identify(session, *identity);
            });
  };
  const auto read_type = [this, session, identity, failed, read_features] {
    UnaryCall<silaservice::Get_ServerType_Parameters, silaservice::Get_ServerType_Responses>::start(
        *this, session,
        [session](auto* context, auto* request, auto* response, auto done) {
          session->service->async()->Get_ServerType(context, request, response, std::move(done));
        },
        [identity, failed, read_features](const grpc::Status& status, const auto& response) {
          if (failed(status)) return;
          identity->type = response.servertype().value();
          read_features();
        });
  };
  const auto read_name = [this, session, identity, failed, read_type] {
    UnaryCall<silaservice::Get_ServerName_Parameters, silaservice::Get_ServerName_Responses>::start(
        *this, session,
        [session](auto* context, auto* request, auto* response, auto done) {
          session->service->async()->Get_ServerName(context, request, response, std::move(done));
        },
        [identity, failed, read_type](const grpc::Status& status, const auto& response) {
          if (failed(status)) return;
          identity->name = response.servername().value();
          read_type();
        });
  };
  UnaryCall<silaservice::Get_ServerUUID_Parameters, silaservice::Get_ServerUUID_Responses>::start(
      *this, session,
      [session](auto* context, auto* request, auto* response, auto done) {
        session->service->async()->Get_ServerUUID(context, request, response, std::move(done));
      },
      [identity, failed, read_name](const grpc::Status& status, const auto& response) {
        if (failed(status)) return;
        identity->uuid = response.serveruuid().value();
        read_name();
      });
}

void ServerLink::identify(const std::shared_ptr<Session>& session, const Identity& identity) {
  const Endpoint& endpoint = session->endpoint;
  // An endpoint without an announced UUID passes, and the server's own word is taken. With one, a
  // different answer counts as another server at that address, and nothing is confirmed or
  // followed.
  if (endpoint.uuid && *endpoint.uuid != identity.uuid) {
    fail(session, Reach::untrusted,
         "announced as " + *endpoint.uuid + " but the server says " + identity.uuid);
    return;
  }
  // Confirmed before the values of the server are shown or its streams opened. A refusal ends the
  // attempt; failing to write the pin does not, and the server is followed all the same.
  try {
    trust_.confirm({.host = endpoint.host,
                    .port = endpoint.port,
                    .uuid = identity.uuid,
                    .announced_certificate = endpoint.announced_certificate,
                    .announced_name = endpoint.announced_name,
                    .discovered = endpoint.discovered});
  } catch (const UntrustedServer& refused) {
    fail(session, Reach::untrusted, refused.what());
    return;
  } catch (const std::system_error& unwritten) {
    spdlog::warn("[LAB] The pin of server {} holds for this run only: {}", identity.uuid,
                 unwritten.what());
  }
  // Called without mutex_, so the callback may ask this link for its uuid() or endpoint(). Its
  // false makes the link give up the server for good.
  if (!identified_(*this, identity.uuid)) {
    stand_down();
    return;
  }
  const bool zelvo = identity.type == kZelvoServerType;
  {
    const std::scoped_lock lock(mutex_);
    // confirm() and identified_ ran without the lock, so the attempt may have ended meanwhile; its
    // identity must then not reach the tile.
    if (!is_current(*session)) return;
    uuid_ = identity.uuid;
    // A tile that began under its address moves to the UUID. The rename comes before
    // update_tile(), which looks the tile up by tile_id_.
    if (tile_id_ != identity.uuid) {
      model_.rename(tile_id_, identity.uuid);
      tile_id_ = identity.uuid;
    }
    // `locked` is left as it was: a server that still refuses its subscriptions would otherwise
    // flicker to unlocked with each attempt, and show_failure() would log the refusal as news each
    // time.
    update_tile([&](ShakerView& view) {
      view.server_uuid = identity.uuid;
      view.name = identity.name;
      view.server_type = identity.type;
      view.features = identity.features;
      view.zelvo = zelvo;
      view.host = endpoint.address();
      view.reach = Reach::connected;
      view.reach_detail.clear();
    });
    // A server of another maker is listed, not followed.
    if (!zelvo) backoff_ = kFirstRetry;
  }
  spdlog::info("[LAB] {} server {} \"{}\" at {}", zelvo ? "Following" : "Listing", identity.uuid,
               identity.name, endpoint.address());
  if (zelvo) {
    subscribe(session,
              std::ranges::find(identity.features, temperature_feature) != identity.features.end());
  }
}

// Opens one stream for each group of values. Their handlers run on gRPC's threads, so each takes
// mutex_ and drops its value if the session is no longer current. Apart from a missing Overview,
// the end of any stream opened here ends the whole attempt.
void ServerLink::subscribe(const std::shared_ptr<Session>& session, bool temperature) {
  Subscription<devicecontrol::Subscribe_Status_Parameters,
               devicecontrol::Subscribe_Status_Responses>::
      start(
          *this, session, Stream::status,
          [this, session](const devicecontrol::Subscribe_Status_Responses& response) {
            const std::scoped_lock lock(mutex_);
            if (!is_current(*session)) return;
            // Reset by the first Status, not by a successful identification: a server that answers
            // the reads but refuses its subscriptions is still asked at growing intervals.
            backoff_ = kFirstRetry;
            const auto& status = response.status();
            session->heating = status.temperaturecontrol().value();
            update_tile([&](ShakerView& view) {
              view.state = status.state().value();
              view.clamp_open = status.clampopen().value();
              view.temperature_control = session->heating;
              // If the Overview came first with 37 °C while control was off, the target was stored
              // but not shown. When Status then reports control on, 37 appears at once, without
              // waiting for another Overview.
              if (!session->heating) {
                view.target_temperature.reset();
              } else if (session->has_overview) {
                view.target_temperature = session->overview_target_temperature;
              }
              // Without an Overview the lock shows only as a refusal: this subscription was let in.
              if (!session->has_overview) view.locked = false;
            });
          },
          [session](auto* context, auto* request, auto* reactor) {
            session->device->async()->Subscribe_Status(context, request, reactor);
          });
  Subscription<devicecontrol::Subscribe_Overview_Parameters,
               devicecontrol::Subscribe_Overview_Responses>::
      start(
          *this, session, Stream::overview,
          [this, session](const devicecontrol::Subscribe_Overview_Responses& response) {
            const auto& overview = response.overview();
            std::shared_ptr<Call> ended_shake;
            std::string execution = overview.shakeexecution().value();
            bool follow = false;
            {
              const std::scoped_lock lock(mutex_);
              if (!is_current(*session)) return;
              session->has_overview = true;
              session->overview_target_temperature = overview.targettemperature().value();
              // From "" to A: nothing to cancel, A is followed. From A to B: A's stream is
              // cancelled and B followed. From A to "": cancelled, and no new one. The same id
              // again changes nothing, so repeated Overviews do not reopen the stream.
              if (execution != session->shake_execution) {
                session->shake_execution = execution;
                ended_shake = std::move(session->shake_call);
                follow = !execution.empty();
              }
              update_tile([&](ShakerView& view) {
                view.instrument_type = overview.instrumenttype().value();
                view.serial_number = without_leading_zeros(overview.serialnumber().value());
                view.line_open = overview.lineopen().value();
                view.error = overview.error().value();
                view.warnings.clear();
                for (const auto& warning : overview.warnings()) {
                  view.warnings.push_back(
                      {.code = warning.code().value(), .text = warning.text().value()});
                }
                view.locked = overview.locked().value();
                view.target_speed = unless_zero(overview.targetspeed().value());
                view.duration_s = unless_zero(overview.duration().value());
                if (session->heating)
                  view.target_temperature = session->overview_target_temperature;
                view.run_record_id = overview.runrecordid().value();
                if (!overview.servername().value().empty())
                  view.name = overview.servername().value();
                if (session->shake_execution.empty()) {
                  view.elapsed_s.reset();
                  view.remaining_s.reset();
                }
              });
            }
            // Both steps wait until mutex_ is free: follow_shake() locks it again through
            // add_call(), and std::mutex must not be locked twice by one thread.
            if (ended_shake) cancel({ended_shake});
            if (follow) follow_shake(session, execution);
          },
          [session](auto* context, auto* request, auto* reactor) {
            session->device->async()->Subscribe_Overview(context, request, reactor);
          });
  Subscription<shakingcontrol::Subscribe_ActualSpeed_Parameters,
               shakingcontrol::Subscribe_ActualSpeed_Responses>::
      start(
          *this, session, Stream::actual_speed,
          [this, session](const shakingcontrol::Subscribe_ActualSpeed_Responses& response) {
            const std::scoped_lock lock(mutex_);
            if (!is_current(*session)) return;
            update_tile(
                [&](ShakerView& view) { view.actual_speed = response.actualspeed().value(); });
          },
          [session](auto* context, auto* request, auto* reactor) {
            session->shaking->async()->Subscribe_ActualSpeed(context, request, reactor);
          });
  // Not tried on a server that does not list the feature: stream_ended() forgives UNIMPLEMENTED
  // for the Overview alone, so a refusal here would end the attempt again and again.
  if (!temperature) return;
  Subscription<temperaturecontrol::Subscribe_CurrentTemperature_Parameters,
               temperaturecontrol::Subscribe_CurrentTemperature_Responses>::
      start(
          *this, session, Stream::temperature,
          [this,
           session](const temperaturecontrol::Subscribe_CurrentTemperature_Responses& response) {
            const std::scoped_lock lock(mutex_);
            if (!is_current(*session)) return;
            update_tile([&](ShakerView& view) {
              view.actual_temperature =
                  response.currenttemperature().value() - zero_celsius_in_kelvin;
            });
          },
          [session](auto* context, auto* request, auto* reactor) {
            session->temperature->async()->Subscribe_CurrentTemperature(context, request, reactor);
          });
}

void ServerLink::follow_shake(const std::shared_ptr<Session>& session,
                              const std::string& execution) {
  auto call =
      Subscription<framework::CommandExecutionUUID, shakingcontrol::Shake_IntermediateResponses>::
          start(
              *this, session, Stream::shake,
              [this, session,
               execution](const shakingcontrol::Shake_IntermediateResponses& response) {
                const std::scoped_lock lock(mutex_);
                // A cancelled stream may still deliver a value; the comparison keeps an earlier
                // Shake's times off the tile of the present one.
                if (!is_current(*session) || session->shake_execution != execution) return;
                update_tile([&](ShakerView& view) {
                  view.elapsed_s = response.elapsedtime().value();
                  // The duration comes from the Overview, where 0 means none. A Shake without one
                  // shows its elapsed time alone.
                  if (view.duration_s) {
                    view.remaining_s = response.remainingtime().value();
                  } else {
                    view.remaining_s.reset();
                  }
                  view.actual_speed = response.actualspeed().value();
                });
              },
              [session, execution](auto* context, auto* request, auto* reactor) {
                request->set_value(execution);
                session->shaking->async()->Shake_Intermediate(context, request, reactor);
              });
  // No call means the attempt ended before the stream could be listed; there is nothing to keep or
  // cancel.
  if (!call) return;
  bool superseded = false;
  {
    const std::scoped_lock lock(mutex_);
    superseded = session->shake_execution != execution;
    if (!superseded) session->shake_call = call;
  }
  if (superseded) cancel({call});
}

void ServerLink::stream_ended(const std::shared_ptr<Session>& session, Stream stream,
                              const grpc::Status& status) {
  // A Shake's intermediate responses end with the Shake; the Overview says what follows.
  if (stream == Stream::shake) return;
  {
    const std::scoped_lock lock(mutex_);
    // Cancelling an attempt makes its other streams end as well. Their sessions are no longer
    // current, so those ends are ignored and do not replace the first failure's message.
    if (!is_current(*session)) return;
    // A server without the Overview is still followed by its other subscriptions.
    if (stream == Stream::overview && status.error_code() == grpc::StatusCode::UNIMPLEMENTED) {
      return;
    }
  }
  // A lock held by another client is no loss of the server: the tile stays connected and shows the
  // lock. The retries go on, and the first to be let in after the lock is gone resumes following.
  if (refused_by_lock(status)) {
    fail(session, Reach::connected, "", true);
  } else if (status.ok()) {
    fail(session, Reach::unreachable, "the server ended its subscriptions");
  } else {
    fail(session, Reach::unreachable, failure_text(status));
  }
}

void ServerLink::fail(const std::shared_ptr<Session>& session, Reach reach,
                      const std::string& detail, bool locked) {
  std::vector<std::shared_ptr<Call>> calls;
  {
    const std::scoped_lock lock(mutex_);
    if (!is_current(*session)) return;
    // Must come before schedule_retry(), which remembers attempt_. With attempt 7 failing,
    // end_attempt() makes it 8, the retry is bound to 8 and finds it unchanged when due; the other
    // way round it would be bound to 7 and do nothing.
    calls = end_attempt();
    show_failure(session->endpoint, reach, detail, locked);
    schedule_retry();
  }
  cancel(calls);
}

// The caller holds mutex_. A new attempt does not write "connecting" to the tile, so the failure
// stays visible between retries.
void ServerLink::show_failure(const Endpoint& endpoint, Reach reach, const std::string& detail,
                              bool locked) {
  bool news = false;  // logged once, not again for each attempt that fails alike
  update_tile([&](ShakerView& view) {
    // Compared before clear_values(), which resets `locked` and would make each repeated lock
    // refusal look new.
    news = view.reach != reach || view.reach_detail != detail || view.locked != locked;
    clear_values(view);
    view.locked = locked;
    view.reach = reach;
    view.reach_detail = detail;
  });
  if (news) {
    spdlog::warn("[LAB] Server {} at {} is {}{}{}", tile_id_, endpoint.address(),
                 locked ? "locked by another client" : reach_word(reach),
                 detail.empty() ? "" : ": ", detail);
  }
}

// The caller holds mutex_ and has already moved attempt_ on. The wait used is the one before
// doubling: a first wait of w gives w, 2w, 4w and so on, up to kLastRetry.
void ServerLink::schedule_retry() {
  if (stopping_ || withdrawn_ || stood_down_) return;
  const std::uint64_t attempt = attempt_;
  timer_.schedule(this, RetryTimer::Clock::now() + backoff_,
                  [this, attempt] { retry_due(attempt); });
  backoff_ = std::min(backoff_ * 2, kLastRetry);
}

// Runs on the timer's thread, which serves all links one task at a time, so anything slow started
// from here holds up the retries of the others. begin_attempt() checks the stop flags again,
// because the lock is released in between.
void ServerLink::retry_due(std::uint64_t attempt) {
  bool due = false;
  {
    const std::scoped_lock lock(mutex_);
    due = attempt == attempt_ && !stopping_ && !withdrawn_ && !stood_down_;
  }
  if (due) begin_attempt();
}

// The caller holds mutex_, and passes the returned calls to cancel() once it has released it. They
// stay in calls_ until each has ended and detached itself, so a later end_attempt() may return one
// that was already cancelled.
std::vector<std::shared_ptr<ServerLink::Call>> ServerLink::end_attempt() {
  if (session_) {
    session_->over = true;
    session_->shake_call.reset();  // it holds the session
  }
  session_.reset();
  // Makes a scheduled retry stale, and also a begin_attempt() that is just making its channel.
  ++attempt_;
  return {calls_.begin(), calls_.end()};
}

// Only asks for the end: each call still gets its last reaction later, on a gRPC thread, and
// counts as pending until then. The shared pointers keep the contexts alive meanwhile.
void ServerLink::cancel(const std::vector<std::shared_ptr<Call>>& calls) {
  for (const auto& call : calls) call->context().TryCancel();
}

// Needs mutex_. Compares the object, not the attempt number, so a handler still holding an older
// session is turned away even when a new attempt is running.
bool ServerLink::is_current(const Session& session) const {
  return !stopping_ && session_.get() == &session && !session.over;
}

// The caller holds mutex_, because identify() may change tile_id_.
void ServerLink::update_tile(const std::function<void(ShakerView&)>& change) {
  model_.update(tile_id_, change);
}

// The check and the counting share one lock, so once the destructor has set stopping_, pending_
// can only fall.
bool ServerLink::add_call(const std::shared_ptr<Call>& call) {
  const std::scoped_lock lock(mutex_);
  if (!is_current(call->session())) return false;
  calls_.push_back(call);
  ++pending_;
  return true;
}

// Takes the call off the list to be cancelled but leaves it in pending_: it still has to report
// its end to the link.
void ServerLink::detach(const Call& call) {
  const std::scoped_lock lock(mutex_);
  calls_.remove_if([&](const auto& listed) { return listed.get() == &call; });
}

void ServerLink::release(std::shared_ptr<Call> call) {
  // The call goes (when this is its last owner) while it still counts as pending.
  call.reset();
  const std::scoped_lock lock(mutex_);
  // Notified with mutex_ held, so the waiting destructor cannot finish and destroy idle_ while
  // this thread is still using it.
  if (--pending_ == 0) idle_.notify_all();
}

}  // namespace zelvo::lab
