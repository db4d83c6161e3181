// com.zelvo/instruments/DeviceControl/v1: status, warnings, reset and the overview.
#include <array>

#include "DeviceControl.grpc.pb.h"
#include "sila/call_guard.hpp"
#include "sila/services.hpp"

namespace zelvo::sila {
namespace {

namespace devicecontrol = sila2::com::zelvo::instruments::devicecontrol::v1;
using grpc::ServerContext;
using grpc::Status;
// The names of State, in the order of the enumeration.
constexpr std::array<std::string_view, 5> state_names{"Idle", "Run", "Eco", "Error", "Busy"};

// Each call runs its work as a lambda inside serve, which takes the gate, the call's context, a
// feature and the call's name. Commands and Get_Warnings go straight to the Shaker, while the two
// subscriptions take a stream slot and hand a feed to stream_watched. The class has no mutable
// state of its own, so concurrent calls meet only in the objects it refers to.
class DeviceService final : public devicecontrol::DeviceControl::Service {
 public:
  DeviceService(const CallGate& gate, Shaker& shaker, const StatusFeed& status,
                OverviewFeed& overview, const std::atomic<bool>& ending, StreamSlots& streams)
      : gate_(gate),
        shaker_(shaker),
        status_(status),
        overview_(overview),
        ending_(ending),
        streams_(streams) {}

  Status ResetInstrument(ServerContext* context, const devicecontrol::ResetInstrument_Parameters*,
                         devicecontrol::ResetInstrument_Responses*) override {
    return serve(gate_, *context, device_control_feature, "ResetInstrument",
                 [&] { shaker_.reset(); });
  }

  Status ClearWarnings(ServerContext* context, const devicecontrol::ClearWarnings_Parameters*,
                       devicecontrol::ClearWarnings_Responses*) override {
    return serve(gate_, *context, {}, "ClearWarnings", [&] {
      // Clearing comes first so that the refresh finds the warnings already gone; in the other
      // order subscribers could keep the old list. If clearing throws, the refresh is skipped.
      shaker_.clear_warnings();
      // The Shaker tells no change of its warnings.
      overview_.refresh();
    });
  }

  Status Subscribe_Status(
      ServerContext* context, const devicecontrol::Subscribe_Status_Parameters*,
      grpc::ServerWriter<devicecontrol::Subscribe_Status_Responses>* writer) override {
    return serve(gate_, *context, device_control_feature, "Subscribe_Status", [&] {
      // The slot is a local of the lambda, so it is held until stream_watched returns and covers
      // the whole life of the stream, not just its start. It is taken before anything is written.
      const auto slot = streams_.take();
      return stream_watched(*context, ending_, status_.status(), [&](const InstrumentStatus& now) {
        devicecontrol::Subscribe_Status_Responses response;
        auto* out = response.mutable_status();
        // The state's numeric value is the index, without a range check: value 2 is sent as "Eco".
        // A new State value therefore needs its name at the same position in state_names.
        out->mutable_state()->set_value(
            std::string(state_names[static_cast<std::size_t>(now.state)]));
        out->mutable_clampopen()->set_value(now.clamp_open);
        out->mutable_temperaturecontrol()->set_value(now.heating);
        // Write returns false once the stream can take no more messages, for example because the
        // client has gone; the result is passed on to stream_watched.
        return writer->Write(response);
      });
    });
  }

  Status Subscribe_Overview(
      ServerContext* context, const devicecontrol::Subscribe_Overview_Parameters*,
      grpc::ServerWriter<devicecontrol::Subscribe_Overview_Responses>* writer) override {
    return serve(gate_, *context, device_control_feature, "Subscribe_Overview", [&] {
      const auto slot = streams_.take();
      // Every message carries the complete overview rather than what changed, so a client can
      // replace its copy with the latest one.
      return stream_watched(*context, ending_, overview_.overview(), [&](const Overview& now) {
        devicecontrol::Subscribe_Overview_Responses response;
        fill(*response.mutable_overview(), now);
        return writer->Write(response);
      });
    });
  }

  Status Get_Warnings(ServerContext* context, const devicecontrol::Get_Warnings_Parameters*,
                      devicecontrol::Get_Warnings_Responses* out) override {
    return serve(gate_, *context, device_control_feature, "Get_Warnings", [&] {
      // Read from the Shaker itself, not from the overview feed, so the answer does not depend on
      // a refresh. With no warnings the response stays empty and the call still succeeds.
      for (const auto& warning : shaker_.warnings()) {
        auto* entry = out->add_warnings();
        entry->mutable_code()->set_value(warning.code);
        entry->mutable_text()->set_value(warning.text);
      }
    });
  }

 private:
  // Expects a fresh message: the warnings are appended, so filling the same one twice would list
  // them twice, while the other fields would just be overwritten.
  static void fill(devicecontrol::Subscribe_Overview_Responses::Overview_Struct& out,
                   const Overview& overview) {
    out.mutable_instrumenttype()->set_value(overview.instrument_type);
    out.mutable_serialnumber()->set_value(overview.serial_number);
    out.mutable_lineopen()->set_value(overview.line_open);
    out.mutable_error()->set_value(overview.error);
    for (const auto& warning : overview.warnings) {
      auto* entry = out.add_warnings();
      entry->mutable_code()->set_value(warning.code);
      entry->mutable_text()->set_value(warning.text);
    }
    out.mutable_locked()->set_value(overview.locked);
    out.mutable_targetspeed()->set_value(overview.target_speed);
    out.mutable_duration()->set_value(overview.duration);
    out.mutable_shakeexecution()->set_value(overview.shake_execution);
    out.mutable_targettemperature()->set_value(overview.target_temperature);
    out.mutable_runrecordid()->set_value(overview.run_record_id);
    out.mutable_servername()->set_value(overview.server_name);
  }

  const CallGate& gate_;
  Shaker& shaker_;
  const StatusFeed& status_;
  OverviewFeed& overview_;
  const std::atomic<bool>& ending_;
  StreamSlots& streams_;
};

}  // namespace

// The service keeps references to all six arguments, so they must outlive it. The class is local
// to this file, and callers see it only as a grpc::Service.
std::unique_ptr<grpc::Service> make_device_service(const CallGate& gate, Shaker& shaker,
                                                   const StatusFeed& status, OverviewFeed& overview,
                                                   const std::atomic<bool>& ending,
                                                   StreamSlots& streams) {
  return std::make_unique<DeviceService>(gate, shaker, status, overview, ending, streams);
}

}  // namespace zelvo::sila
