// com.zelvo/instruments/TemperatureControl/v1: temperature control in kelvin, the actual
// temperature and the instrument's range.
#include <fmt/format.h>

#include "TemperatureControl.grpc.pb.h"
#include "sila/call_guard.hpp"
#include "sila/execution_calls.hpp"
#include "sila/services.hpp"

namespace zelvo::sila {
namespace {

namespace framework = sila2::org::silastandard;
namespace temperaturecontrol = sila2::com::zelvo::instruments::temperaturecontrol::v1;
using grpc::ServerContext;
using grpc::Status;
using namespace std::chrono_literals;

// The SiLA side of this service speaks kelvin while the shaker and the control work in degrees
// Celsius, so every temperature crosses this offset exactly once, here or in checked_target.
constexpr double zero_celsius_in_kelvin = 273.15;

// For example 37 degrees Celsius becomes 310.15 K.
double kelvin(double celsius) { return celsius + zero_celsius_in_kelvin; }

// Serves the temperature feature over gRPC by translating between its messages and the shared
// control, shaker and execution table. Each handler runs its body as a lambda inside serve, so a
// refusal leaves the body as an exception and serve's result is the RPC's status.
// ControlTemperature starts an execution; its UUID then leads ControlTemperature_Info and
// ControlTemperature_Result back to it through known. The two streaming handlers take a slot first
// and are handed the ending flag.
class TemperatureService final : public temperaturecontrol::TemperatureControl::Service {
 public:
  TemperatureService(const CallGate& gate, Shaker& shaker, TemperatureControl& control,
                     const ExecutionTable& executions, const std::atomic<bool>& ending,
                     StreamSlots& streams)
      : gate_(gate),
        shaker_(shaker),
        control_(control),
        executions_(executions),
        ending_(ending),
        streams_(streams) {}

  Status ControlTemperature(ServerContext* context,
                            const temperaturecontrol::ControlTemperature_Parameters* in,
                            framework::CommandConfirmation* out) override {
    return serve(gate_, *context, temperature_control_feature, "ControlTemperature", [&] {
      // checked_target runs before control, so a missing or refused target throws before any
      // execution is started.
      const auto execution = control_.control(checked_target(*in), context->peer());
      confirm(executions_, *execution, *out);
    });
  }

  Status ControlTemperature_Info(ServerContext* context, const framework::CommandExecutionUUID* in,
                                 grpc::ServerWriter<framework::ExecutionInfo>* writer) override {
    return serve(gate_, *context, temperature_control_feature, "ControlTemperature_Info", [&] {
      // The slot is a local of the lambda and so is held until the stream function returns.
      const auto slot = streams_.take();
      // The shared_ptr from known is a temporary that lives to the end of this full expression,
      // which keeps the execution alive for the whole stream.
      return stream_execution_info(*context, ending_, executions_, *known(in->value()), *writer);
    });
  }

  Status ControlTemperature_Result(ServerContext* context,
                                   const framework::CommandExecutionUUID* in,
                                   temperaturecontrol::ControlTemperature_Responses* out) override {
    return serve(gate_, *context, temperature_control_feature, "ControlTemperature_Result", [&] {
      // The snapshot is a copy held here, so the record ID is read from it and not from the
      // running execution.
      const auto snapshot = successful_end(*known(in->value()), "temperature control");
      out->mutable_runrecordid()->set_value(snapshot.record_id);
    });
  }

  Status SwitchOffTemperatureControl(
      ServerContext* context, const temperaturecontrol::SwitchOffTemperatureControl_Parameters*,
      temperaturecontrol::SwitchOffTemperatureControl_Responses*) override {
    return serve(gate_, *context, temperature_control_feature, "SwitchOffTemperatureControl",
                 [&] { control_.switch_off(); });
  }

  Status Subscribe_CurrentTemperature(
      ServerContext* context, const temperaturecontrol::Subscribe_CurrentTemperature_Parameters*,
      grpc::ServerWriter<temperaturecontrol::Subscribe_CurrentTemperature_Responses>* writer)
      override {
    return serve(gate_, *context, temperature_control_feature, "Subscribe_CurrentTemperature", [&] {
      const auto slot = streams_.take();
      // Lives as long as the stream: built after the slot is taken and destroyed before the slot
      // is, also when the stream ends by an exception.
      const TemperatureControl::Reading reading(control_);
      return stream_watched(*context, ending_, control_.current(), [&](double celsius) {
        temperaturecontrol::Subscribe_CurrentTemperature_Responses response;
        response.mutable_currenttemperature()->set_value(kelvin(celsius));
        // Write returns false once the stream is broken, and the result is passed on to
        // stream_watched.
        return writer->Write(response);
      });
    });
  }

  Status Get_MinimalTargetTemperature(
      ServerContext* context, const temperaturecontrol::Get_MinimalTargetTemperature_Parameters*,
      temperaturecontrol::Get_MinimalTargetTemperature_Responses* out) override {
    // The limit is read from the shaker at each request and converted from Celsius, so nothing is
    // cached here.
    return serve(gate_, *context, temperature_control_feature, "Get_MinimalTargetTemperature",
                 [&] { out->mutable_minimaltargettemperature()->set_value(kelvin(range().min)); });
  }

  Status Get_MaximalTargetTemperature(
      ServerContext* context, const temperaturecontrol::Get_MaximalTargetTemperature_Parameters*,
      temperaturecontrol::Get_MaximalTargetTemperature_Responses* out) override {
    return serve(gate_, *context, temperature_control_feature, "Get_MaximalTargetTemperature",
                 [&] { out->mutable_maximaltargettemperature()->set_value(kelvin(range().max)); });
  }

 private:
  // The target in degrees Celsius as the kernel checked it, or the validation error naming the
  // range in kelvin and the kernel's refusal.
  double checked_target(const temperaturecontrol::ControlTemperature_Parameters& in) const {
    // Only builds the exception, the callers throw it; both refusals below thus name the same
    // parameter.
    const auto invalid = [](std::string message) {
      return SilaException(ValidationError{
          .parameter = parameter_identifier(temperature_control_feature, "ControlTemperature",
                                            "TargetTemperature"),
          .message = std::move(message)});
    };
    // Without this test an absent message would read as its default of 0 K, which is -273.15
    // degrees Celsius, and the client would get a range error for a value it never sent.
    if (!in.has_targettemperature()) throw invalid("TargetTemperature is missing.");
    const double target = in.targettemperature().value();
    // A target of 310.15 K gives 37 degrees Celsius.
    const double celsius = target - zero_celsius_in_kelvin;
    try {
      shaker_.check({.temperature = celsius});
    } catch (const Error& error) {
      // Only a refusal for the range is the client's parameter error; any other kind goes on
      // unchanged, with its own type and content.
      if (error.kind != ErrorKind::out_of_range) throw;
      // Limits of 4 and 70 degrees Celsius would appear in the message as 277.15 to 343.15 K,
      // beside the target in the unit the client sent.
      const auto limits = range();
      throw invalid(fmt::format(
          "TargetTemperature {:g} K is refused: the instrument's range is "
          "{:.2f} to {:.2f} K. {} {}",
          target, kelvin(limits.min), kelvin(limits.max), error.error_no, error.error_msg));
    }
    // Returned in Celsius, the same value the shaker has just checked, so control does not convert
    // again.
    return celsius;
  }

  // The one lookup for the Info and Result handlers, which dereference what it returns without a
  // test of their own.
  std::shared_ptr<CommandExecution> known(const std::string& uuid) const {
    return known_execution(executions_, TemperatureControl::command, "temperature control", uuid);
  }

  // The feature is served only for an instrument that controls temperature and reports its range.
  Range<double> range() const { return shaker_.ranges().temperature.value_or(Range<double>{}); }

  // All members are references: the service owns none of them, and each must outlive it.
  const CallGate& gate_;
  Shaker& shaker_;
  TemperatureControl& control_;
  const ExecutionTable& executions_;
  const std::atomic<bool>& ending_;
  StreamSlots& streams_;
};

}  // namespace

// Returns the service as its gRPC base class, so callers need not know the concrete type, which
// stays local to this source. The arguments are kept by reference and must live longer than the
// returned object.
std::unique_ptr<grpc::Service> make_temperature_service(const CallGate& gate, Shaker& shaker,
                                                        TemperatureControl& control,
                                                        const ExecutionTable& executions,
                                                        const std::atomic<bool>& ending,
                                                        StreamSlots& streams) {
  return std::make_unique<TemperatureService>(gate, shaker, control, executions, ending, streams);
}

}  // namespace zelvo::sila
