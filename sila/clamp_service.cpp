// com.zelvo/instruments/ClampControl/v1: lock, unlock and the clamp's state.
#include "ClampControl.grpc.pb.h"
#include "sila/call_guard.hpp"
#include "sila/services.hpp"

namespace zelvo::sila {
namespace {

namespace service = sila2::com::zelvo::instruments::clampcontrol::v1;
using grpc::ServerContext;
using grpc::Status;
using namespace std::chrono_literals;

constexpr std::string_view feature = clamp_control_feature;

class ClampService final : public service::ClampControl::Service {
 public:
  ClampService(Shaker& shaker, const std::atomic<bool>& ending)
      : shaker_(shaker), ending_(ending) {}

  Status LockClamp(ServerContext*, const service::LockClamp_Parameters*,
                   service::LockClamp_Responses*) override {
    return serve(feature, "LockClamp", [&] { shaker_.lock_clamp(); });
  }

  Status UnlockClamp(ServerContext*, const service::UnlockClamp_Parameters*,
                     service::UnlockClamp_Responses*) override {
    return serve(feature, "UnlockClamp", [&] { shaker_.unlock_clamp(); });
  }

  Status Subscribe_ClampState(
      ServerContext* context, const service::Subscribe_ClampState_Parameters*,
      grpc::ServerWriter<service::Subscribe_ClampState_Responses>* writer) override {
    return serve(feature, "Subscribe_ClampState", [&] {
      return stream_changes(
          *context, ending_, 100ms, [&] { return shaker_.status().clamp_open; },
          [&](bool open) {
            service::Subscribe_ClampState_Responses response;
            response.mutable_clampstate()->set_value(open ? "Open" : "Closed");
            return writer->Write(response);
          });
    });
  }

 private:
  Shaker& shaker_;
  const std::atomic<bool>& ending_;
};

}  // namespace

std::unique_ptr<grpc::Service> make_clamp_service(Shaker& shaker, const std::atomic<bool>& ending) {
  return std::make_unique<ClampService>(shaker, ending);
}

}  // namespace zelvo::sila
