// org.silastandard/core/SimulationController/v1 over the Shaker's simulation mode.
#include "SimulationController.grpc.pb.h"
#include "sila/call_guard.hpp"
#include "sila/services.hpp"

namespace zelvo::sila {
namespace {

namespace simulationcontroller = sila2::org::silastandard::core::simulationcontroller::v1;
using grpc::ServerContext;
using grpc::Status;

class SimulationService final : public simulationcontroller::SimulationController::Service {
 public:
  explicit SimulationService(Shaker& shaker) : shaker_(shaker) {}

  Status StartSimulationMode(ServerContext*,
                             const simulationcontroller::StartSimulationMode_Parameters*,
                             simulationcontroller::StartSimulationMode_Responses*) override {
    return serve(simulation_controller_feature, "StartSimulationMode",
                 [&] { switch_mode(true, "StartSimulationModeFailed"); });
  }

  Status StartRealMode(ServerContext*, const simulationcontroller::StartRealMode_Parameters*,
                       simulationcontroller::StartRealMode_Responses*) override {
    return serve(simulation_controller_feature, "StartRealMode",
                 [&] { switch_mode(false, "StartRealModeFailed"); });
  }

  Status Get_SimulationMode(ServerContext*,
                            const simulationcontroller::Get_SimulationMode_Parameters*,
                            simulationcontroller::Get_SimulationMode_Responses* out) override {
    return serve(simulation_controller_feature, "Get_SimulationMode",
                 [&] { out->mutable_simulationmode()->set_value(shaker_.simulating()); });
  }

 private:
  // The facade's refusal (a run in progress) becomes the feature's own error.
  void switch_mode(bool simulating, std::string_view failed) {
    try {
      shaker_.set_simulating(simulating);
    } catch (const Error& error) {
      auto refused = kernel_failure(simulation_controller_feature, error);
      refused.identifier = defined_error_identifier(simulation_controller_feature, failed);
      throw SilaException(std::move(refused));
    }
  }

  Shaker& shaker_;
};

}  // namespace

std::unique_ptr<grpc::Service> make_simulation_service(Shaker& shaker) {
  return std::make_unique<SimulationService>(shaker);
}

}  // namespace zelvo::sila
