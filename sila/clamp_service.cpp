// com.zelvo/instruments/ClampControl/v1: lock, unlock and the clamp's state.
#include "ClampControl.grpc.pb.h"
#include "sila/call_guard.hpp"
#include "sila/services.hpp"

namespace zelvo::sila {
namespace {

namespace clampcontrol = sila2::com::zelvo::instruments::clampcontrol::v1;
using grpc::ServerContext;
using grpc::Status;
// Holds references only, so the gate, shaker, status feed, ending flag and stream slots must
// outlive the service. gRPC may run several handlers at once on different threads; the service
// itself has no state that changes.
class ClampService final : public clampcontrol::ClampControl::Service {
 public:
  ClampService(const CallGate& gate, Shaker& shaker, const StatusFeed& status,
               const std::atomic<bool>& ending, StreamSlots& streams)
      : gate_(gate), shaker_(shaker), status_(status), ending_(ending), streams_(streams) {}

  Status LockClamp(ServerContext* context, const clampcontrol::LockClamp_Parameters*,
                   clampcontrol::LockClamp_Responses*) override {
    // The body returns nothing, so serve() answers OK once lock_clamp() returns and turns an
    // exception from it into the call's error status. The response message has no content to fill
    // in.
    return serve(gate_, *context, clamp_control_feature, "LockClamp",
                 [&] { shaker_.lock_clamp(); });
  }

  Status UnlockClamp(ServerContext* context, const clampcontrol::UnlockClamp_Parameters*,
                     clampcontrol::UnlockClamp_Responses*) override {
    return serve(gate_, *context, clamp_control_feature, "UnlockClamp",
                 [&] { shaker_.unlock_clamp(); });
  }

  Status Subscribe_ClampState(
      ServerContext* context, const clampcontrol::Subscribe_ClampState_Parameters*,
      grpc::ServerWriter<clampcontrol::Subscribe_ClampState_Responses>* writer) override {
    // This body returns a status of its own, which serve() passes on unchanged: CANCELLED or
    // UNAVAILABLE, depending on why the stream ended.
    return serve(gate_, *context, clamp_control_feature, "Subscribe_ClampState", [&] {
      // Taken inside the body, so a call the gate refuses uses no slot. The local variable keeps
      // it until stream_watched() returns, which is the whole life of the stream.
      const auto slot = streams_.take();
      // The comparison is on the projected bool, not the whole status, so a change of another
      // field sends nothing: clamp_open read as false, false, true sends "Closed" and then "Open".
      return stream_watched(
          *context, ending_, status_.status(),
          [&](bool open) {
            clampcontrol::Subscribe_ClampState_Responses response;
            response.mutable_clampstate()->set_value(open ? "Open" : "Closed");
            // Write() returns false once the stream is broken, which makes stream_watched() stop
            // with CANCELLED.
            return writer->Write(response);
          },
          [](const InstrumentStatus& status) { return status.clamp_open; });
    });
  }

 private:
  const CallGate& gate_;
  Shaker& shaker_;
  const StatusFeed& status_;
  const std::atomic<bool>& ending_;
  StreamSlots& streams_;
};

}  // namespace

// The class stays private to this file; callers get it as a plain grpc::Service, which they own.
std::unique_ptr<grpc::Service> make_clamp_service(const CallGate& gate, Shaker& shaker,
                                                  const StatusFeed& status,
                                                  const std::atomic<bool>& ending,
                                                  StreamSlots& streams) {
  return std::make_unique<ClampService>(gate, shaker, status, ending, streams);
}

}  // namespace zelvo::sila
