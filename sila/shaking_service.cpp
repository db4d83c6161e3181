// com.zelvo/instruments/ShakingControl/v1: runs, their streams, stop, actual speed and ranges.
#include <fmt/format.h>

#include "ShakingControl.grpc.pb.h"
#include "sila/call_guard.hpp"
#include "sila/execution_calls.hpp"
#include "sila/services.hpp"

namespace zelvo::sila {
namespace {

namespace framework = sila2::org::silastandard;
namespace shakingcontrol = sila2::com::zelvo::instruments::shakingcontrol::v1;
using grpc::ServerContext;
using grpc::Status;
using namespace std::chrono_literals;

// Serves the shaking feature over gRPC: it starts and stops runs, streams their progress and hands
// out the speed and acceleration limits. A run begins in Shake, which checks the parameters, has
// RunControl start the run and fills in a confirmation; the info, intermediate and result calls
// then find that execution by its UUID in the execution table. Every handler does its work inside
// serve(), and the helpers refuse a request by throwing a SilaException out of that body. The
// streaming handlers share the StreamSlots limit and the flag that says the server is ending.
ValidationError invalid(std::string_view parameter, std::string message) {
  return {.parameter = parameter_identifier(shaking_control_feature, "Shake", parameter),
          .message = std::move(message)};
}

// The value of a required Integer parameter.
std::int64_t required(std::string_view parameter, bool present, std::int64_t value) {
  // Callers read the value before this test runs, which is harmless because protobuf answers an
  // absent message field with its default, 0. Without the test a missing Duration would pass for
  // 0, a run until stopped.
  if (!present) throw SilaException(invalid(parameter, fmt::format("{} is missing.", parameter)));
  return value;
}

// The parameter whose value the kernel refused, by the command that would have carried it.
std::string_view parameter_of(std::string_view command) {
  // Two commands are told apart by name; whatever else the kernel refused is put down to Duration.
  if (command == "setShakeTargetSpeed") return "Speed";
  if (command == "setShakeAcceleration") return "Acceleration";
  return "Duration";
}

// Checks the run's values in the kernel; a value refused there is a validation error of its
// parameter, with the kernel's message, which names the range.
void check_values(const Shaker& shaker, const RunOptions& run) {
  try {
    shaker.check(run);
  } catch (const Error& error) {
    // Other kinds of error do not concern the range of a parameter, so they go on unchanged
    // instead of becoming validation errors.
    if (error.kind != ErrorKind::out_of_range) throw;
    throw SilaException(
        invalid(parameter_of(error.cmd_string), error.error_no + " " + error.error_msg));
  }
}

// A remaining time or speed that is absent goes out as 0, so a client cannot tell it from a real
// 0.
shakingcontrol::Shake_IntermediateResponses intermediate_of(const LiveValues& values) {
  shakingcontrol::Shake_IntermediateResponses out;
  out.mutable_elapsedtime()->set_value(values.elapsed.count());
  out.mutable_remainingtime()->set_value(values.remaining.value_or(0s).count());
  out.mutable_actualspeed()->set_value(values.speed.value_or(0));
  return out;
}

class ShakingService final : public shakingcontrol::ShakingControl::Service {
 public:
  ShakingService(const CallGate& gate, Shaker& shaker, RunControl& runs,
                 const ExecutionTable& executions, const std::atomic<bool>& ending,
                 StreamSlots& streams)
      : gate_(gate),
        shaker_(shaker),
        runs_(runs),
        executions_(executions),
        ending_(ending),
        streams_(streams) {}

  Status Shake(ServerContext* context, const shakingcontrol::Shake_Parameters* in,
               framework::CommandConfirmation* out) override {
    return serve(gate_, *context, shaking_control_feature, "Shake", [&] {
      const auto speed = required("Speed", in->has_speed(), in->speed().value());
      const auto acceleration =
          required("Acceleration", in->has_acceleration(), in->acceleration().value());
      const auto seconds = required("Duration", in->has_duration(), in->duration().value());
      // Duration 0 is a run until stopped; any other value goes to the kernel's check as it is.
      std::optional<std::chrono::duration<double>> duration;
      // With 30 the run gets 30.0 seconds, with 0 the duration stays empty, and with -5 it becomes
      // -5.0, left for check_values to judge.
      if (seconds != 0) duration = std::chrono::duration<double>(static_cast<double>(seconds));
      // The client's address names it in the run's record.
      const RunOptions run{.duration = duration,
                           .speed = speed,
                           .acceleration = acceleration,
                           .caller = context->peer()};
      // Has to precede start(): only errors raised in this check are turned into validation errors
      // that name a parameter.
      check_values(shaker_, run);
      const auto execution = runs_.start(run);
      confirm(executions_, *execution, *out);
    });
  }

  Status Shake_Info(ServerContext* context, const framework::CommandExecutionUUID* in,
                    grpc::ServerWriter<framework::ExecutionInfo>* writer) override {
    return serve(gate_, *context, shaking_control_feature, "Shake_Info", [&] {
      // Taken before the UUID is looked up, so at the limit a call is refused whatever it names.
      // The local variable keeps the slot until the body returns or throws.
      const auto slot = streams_.take();
      // The shared pointer from known() is a temporary that lives until the streaming call has
      // returned, so the execution stays alive for the whole stream.
      return stream_execution_info(*context, ending_, executions_, *known(in->value()), *writer);
    });
  }

  // Sends the newest live value, then sleeps until the execution changes. If the first snapshot
  // has live_count 3, one message goes out and sent becomes 3; a newer version still at 3 sends
  // nothing; one at 5 sends one message, and the fourth value is skipped. A slow client thus gets
  // fewer values instead of a backlog.
  Status Shake_Intermediate(
      ServerContext* context, const framework::CommandExecutionUUID* in,
      grpc::ServerWriter<shakingcontrol::Shake_IntermediateResponses>* writer) override {
    return serve(gate_, *context, shaking_control_feature, "Shake_Intermediate", [&] {
      const auto slot = streams_.take();
      const auto execution = known(in->value());
      std::uint64_t sent = 0;  // live values sent, counted as the execution counts them
      auto snapshot = execution->snapshot();
      while (true) {
        if (snapshot.live && snapshot.live_count > sent) {
          if (!writer->Write(intermediate_of(*snapshot.live))) return Status::CANCELLED;
          sent = snapshot.live_count;
        }
        // Tested after the write so that the last live value still goes out; a run that had
        // already finished yields at most one message and then OK.
        if (snapshot.finished()) return Status::OK;
        // Waits from the version just handled, so a change made during the write counts as newer.
        // An empty result means that no newer snapshot came, and the stream closes.
        const auto next = execution->wait_newer(snapshot.version, give_up(*context), stream_poll);
        if (!next) return stream_ended(ending_);
        snapshot = *next;
      }
    });
  }

  Status Shake_Result(ServerContext* context, const framework::CommandExecutionUUID* in,
                      shakingcontrol::Shake_Responses* out) override {
    return serve(gate_, *context, shaking_control_feature, "Shake_Result", [&] {
      const auto snapshot = successful_end(*known(in->value()), "run");
      out->mutable_runend()->set_value(snapshot.result.value_or(""));
      out->mutable_runrecordid()->set_value(snapshot.record_id);
    });
  }

  Status StopShaking(ServerContext* context, const shakingcontrol::StopShaking_Parameters*,
                     shakingcontrol::StopShaking_Responses*) override {
    // No execution UUID is involved: the stop acts on RunControl as a whole, not on a run chosen
    // by the client.
    return serve(gate_, *context, shaking_control_feature, "StopShaking", [&] { runs_.stop(); });
  }

  Status Subscribe_ActualSpeed(
      ServerContext* context, const shakingcontrol::Subscribe_ActualSpeed_Parameters*,
      grpc::ServerWriter<shakingcontrol::Subscribe_ActualSpeed_Responses>* writer) override {
    return serve(gate_, *context, shaking_control_feature, "Subscribe_ActualSpeed", [&] {
      const auto slot = streams_.take();
      return stream_watched(*context, ending_, runs_.actual_speed(), [&](int rpm) {
        shakingcontrol::Subscribe_ActualSpeed_Responses response;
        response.mutable_actualspeed()->set_value(rpm);
        return writer->Write(response);
      });
    });
  }

  Status Get_MinimalSpeed(ServerContext* context,
                          const shakingcontrol::Get_MinimalSpeed_Parameters*,
                          shakingcontrol::Get_MinimalSpeed_Responses* out) override {
    // Read from the shaker at each call; nothing is kept here. The other three limits work the
    // same way.
    return serve(gate_, *context, shaking_control_feature, "Get_MinimalSpeed",
                 [&] { out->mutable_minimalspeed()->set_value(speed_range().min); });
  }
  Status Get_MaximalSpeed(ServerContext* context,
                          const shakingcontrol::Get_MaximalSpeed_Parameters*,
                          shakingcontrol::Get_MaximalSpeed_Responses* out) override {
    return serve(gate_, *context, shaking_control_feature, "Get_MaximalSpeed",
                 [&] { out->mutable_maximalspeed()->set_value(speed_range().max); });
  }
  Status Get_MinimalAcceleration(ServerContext* context,
                                 const shakingcontrol::Get_MinimalAcceleration_Parameters*,
                                 shakingcontrol::Get_MinimalAcceleration_Responses* out) override {
    return serve(gate_, *context, shaking_control_feature, "Get_MinimalAcceleration",
                 [&] { out->mutable_minimalacceleration()->set_value(acceleration_range().min); });
  }
  Status Get_MaximalAcceleration(ServerContext* context,
                                 const shakingcontrol::Get_MaximalAcceleration_Parameters*,
                                 shakingcontrol::Get_MaximalAcceleration_Responses* out) override {
    return serve(gate_, *context, shaking_control_feature, "Get_MaximalAcceleration",
                 [&] { out->mutable_maximalacceleration()->set_value(acceleration_range().max); });
  }

 private:
  std::shared_ptr<CommandExecution> known(const std::string& uuid) const {
    return known_execution(executions_, RunControl::command, "run", uuid);
  }

  // The returned function refers to the context and to this service, so it must not outlive the
  // call that asked for it.
  std::function<bool()> give_up(ServerContext& context) const {
    return [&context, this] { return stream_should_end(context, ending_); };
  }

  // The feature is served only for an instrument that shakes, which reports both ranges.
  Range<int> speed_range() const { return shaker_.ranges().speed.value_or(Range<int>{}); }
  Range<int> acceleration_range() const {
    return shaker_.ranges().acceleration.value_or(Range<int>{});
  }

  // None of these six is owned: whoever creates the service must keep them alive until it is gone.
  const CallGate& gate_;
  Shaker& shaker_;
  RunControl& runs_;
  const ExecutionTable& executions_;
  const std::atomic<bool>& ending_;
  StreamSlots& streams_;
};

}  // namespace

std::unique_ptr<grpc::Service> make_shaking_service(const CallGate& gate, Shaker& shaker,
                                                    RunControl& runs,
                                                    const ExecutionTable& executions,
                                                    const std::atomic<bool>& ending,
                                                    StreamSlots& streams) {
  return std::make_unique<ShakingService>(gate, shaker, runs, executions, ending, streams);
}

}  // namespace zelvo::sila
