// org.silastandard/core.commands/CancelController/v1 for the runs of the shaker.
#include "CancelController.grpc.pb.h"
#include "kernel/uuid.hpp"
#include "sila/call_guard.hpp"
#include "sila/client_text.hpp"
#include "sila/services.hpp"

namespace zelvo::sila {
namespace {

namespace cancelcontroller = sila2::org::silastandard::core::commands::cancelcontroller::v1;
using grpc::ServerContext;
using grpc::Status;

// Cancels runs through RunControl and uses the execution table only to tell which error an
// unsuccessful request gets. It holds references, so the gate, the run control and the table must
// outlive it.
class CancelService final : public cancelcontroller::CancelController::Service {
 public:
  CancelService(const CallGate& gate, RunControl& runs, const ExecutionTable& executions)
      : gate_(gate), runs_(runs), executions_(executions) {}

  Status CancelCommand(ServerContext* context, const cancelcontroller::CancelCommand_Parameters* in,
                       cancelcontroller::CancelCommand_Responses*) override {
    // The feature for kernel errors is empty, so a kernel Error thrown in the body reaches the
    // client as an undefined execution error.
    return serve(gate_, *context, {}, "CancelCommand", [&] {
      const std::string& uuid = in->commandexecutionuuid().uuid().value();
      // The refusal quotes only a prefix because this text can have any length; past this check
      // the text is a UUID, so the messages below repeat it whole.
      if (!kernel::is_uuid(uuid)) {
        throw SilaException(ValidationError{
            .parameter = parameter_identifier(cancel_controller_feature, "CancelCommand",
                                              "CommandExecutionUUID"),
            .message = quoted_prefix(uuid) + " is not a UUID (36 characters, lower case)."});
      }
      // Every outcome except unknown counts as success, so the client gets an empty response.
      if (runs_.cancel(uuid) != RunControl::CancelOutcome::unknown) return;
      // The table is asked only after the run control did not know the UUID: an execution found
      // here exists but is not one that can be cancelled, which is a different error from a UUID
      // nobody knows.
      if (executions_.knows(uuid)) {
        throw SilaException(DefinedExecutionError{
            .identifier =
                defined_error_identifier(cancel_controller_feature, "OperationNotSupported"),
            .message = "Command execution " + uuid + " cannot be cancelled: only runs can."});
      }
      throw SilaException(DefinedExecutionError{
          .identifier =
              defined_error_identifier(cancel_controller_feature, "InvalidCommandExecutionUUID"),
          .message = "No command execution " + uuid + " is known to this server."});
    });
  }

  Status CancelAll(ServerContext* context, const cancelcontroller::CancelAll_Parameters*,
                   cancelcontroller::CancelAll_Responses*) override {
    return serve(gate_, *context, {}, "CancelAll", [&] { runs_.cancel_all(); });
  }

 private:
  const CallGate& gate_;
  RunControl& runs_;
  const ExecutionTable& executions_;
};

}  // namespace

std::unique_ptr<grpc::Service> make_cancel_service(const CallGate& gate, RunControl& runs,
                                                   const ExecutionTable& executions) {
  return std::make_unique<CancelService>(gate, runs, executions);
}

}  // namespace zelvo::sila
