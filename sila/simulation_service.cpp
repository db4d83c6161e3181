// org.silastandard/core/SimulationController/v1 over the Shaker's simulation mode.
#include "SimulationController.grpc.pb.h"
#include "sila/call_guard.hpp"
#include "sila/services.hpp"

namespace zelvo::sila {
namespace {

namespace simulationcontroller = sila2::org::silastandard::core::simulationcontroller::v1;
using grpc::ServerContext;
using grpc::Status;

// Serves the calls that switch the Shaker between simulated and real operation and report which
// one is on. Each call passes through serve() with the gate, and its work runs in a lambda. Both
// switching calls share switch_mode(), which differs only in the flag and the error name it is
// given. The mode itself is kept in the Shaker, so this class has no state to keep in step.
class SimulationService final : public simulationcontroller::SimulationController::Service {
 public:
  SimulationService(const CallGate& gate, Shaker& shaker) : gate_(gate), shaker_(shaker) {}

  Status StartSimulationMode(ServerContext* context,
                             const simulationcontroller::StartSimulationMode_Parameters*,
                             simulationcontroller::StartSimulationMode_Responses*) override {
    return serve(gate_, *context, simulation_controller_feature, "StartSimulationMode",
                 [&] { switch_mode(true, "StartSimulationModeFailed"); });
  }

  Status StartRealMode(ServerContext* context,
                       const simulationcontroller::StartRealMode_Parameters*,
                       simulationcontroller::StartRealMode_Responses*) override {
    // The same path as StartSimulationMode with the flag false; its own error name lets a client
    // tell which switch was refused.
    return serve(gate_, *context, simulation_controller_feature, "StartRealMode",
                 [&] { switch_mode(false, "StartRealModeFailed"); });
  }

  Status Get_SimulationMode(ServerContext* context,
                            const simulationcontroller::Get_SimulationMode_Parameters*,
                            simulationcontroller::Get_SimulationMode_Responses* out) override {
    return serve(gate_, *context, simulation_controller_feature, "Get_SimulationMode",
                 [&] { out->mutable_simulationmode()->set_value(shaker_.simulating()); });
  }

 private:
  // The facade's refusal (a run in progress) becomes the feature's own error.
  void switch_mode(bool simulating, std::string_view failed) {
    // Only Error is translated here; another exception type leaves the method unchanged.
    try {
      shaker_.set_simulating(simulating);
    } catch (const Error& error) {
      auto refused = kernel_failure(simulation_controller_feature, error);
      // Only the identifier is replaced, so what kernel_failure() took from the error otherwise
      // reaches the client.
      refused.identifier = defined_error_identifier(simulation_controller_feature, failed);
      throw SilaException(std::move(refused));
    }
  }

  const CallGate& gate_;
  Shaker& shaker_;
};

}  // namespace

// The service keeps references to both arguments, so they must outlive it.
std::unique_ptr<grpc::Service> make_simulation_service(const CallGate& gate, Shaker& shaker) {
  return std::make_unique<SimulationService>(gate, shaker);
}

}  // namespace zelvo::sila
