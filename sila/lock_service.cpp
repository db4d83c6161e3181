// org.silastandard/core/LockController/v1: locking the server for one client.
#include "LockController.grpc.pb.h"
#include "sila/call_guard.hpp"
#include "sila/services.hpp"

namespace zelvo::sila {
namespace {

namespace lockcontroller = sila2::org::silastandard::core::lockcontroller::v1;
using grpc::ServerContext;
using grpc::Status;

// Returned, not thrown, so that the `throw` stands at the call and the flow of each handler stays
// visible.
SilaException defined_error(std::string_view name, std::string message) {
  return SilaException(
      DefinedExecutionError{.identifier = defined_error_identifier(lock_controller_feature, name),
                            .message = std::move(message)});
}

SilaException missing(std::string_view command, std::string_view parameter) {
  return SilaException(ValidationError{
      .parameter = parameter_identifier(lock_controller_feature, command, parameter),
      .message = std::string(parameter) + " is missing."});
}

// Each handler passes its work to serve() as a lambda and returns the Status that comes back; a
// refusal leaves the lambda as a SilaException. The gate and the lock are held by reference and
// must outlive the service.
class LockService final : public lockcontroller::LockController::Service {
 public:
  LockService(const CallGate& gate, ServerLock& lock, std::vector<std::string> protected_commands)
      : gate_(gate), lock_(lock), protected_commands_(std::move(protected_commands)) {}

  Status LockServer(ServerContext* context, const lockcontroller::LockServer_Parameters* in,
                    lockcontroller::LockServer_Responses*) override {
    return serve(gate_, *context, {}, "LockServer", [&] {
      // Presence is asked for explicitly because an absent protobuf message reads as its default:
      // a missing Timeout would pass for 0, which means no timeout.
      if (!in->has_lockidentifier()) throw missing("LockServer", "LockIdentifier");
      if (!in->has_timeout()) throw missing("LockServer", "Timeout");
      const auto seconds = in->timeout().value();
      // Checked before the lock is touched, so a refused call changes nothing. A value of -5 is
      // answered with "Timeout is -5 s; it must be 0 (no timeout) or more."
      if (seconds < 0) {
        throw SilaException(ValidationError{
            .parameter = parameter_identifier(lock_controller_feature, "LockServer", "Timeout"),
            .message = "Timeout is " + std::to_string(seconds) +
                       " s; it must be 0 (no timeout) or more."});
      }
      // A false result is the one refusal left at this point: a lock is already held.
      if (!lock_.lock(in->lockidentifier().value(), std::chrono::seconds{seconds}, now())) {
        throw defined_error("ServerAlreadyLocked",
                            "The server is locked already; it takes one lock at a time.");
      }
    });
  }

  Status UnlockServer(ServerContext* context, const lockcontroller::UnlockServer_Parameters* in,
                      lockcontroller::UnlockServer_Responses*) override {
    return serve(gate_, *context, {}, "UnlockServer", [&] {
      if (!in->has_lockidentifier()) throw missing("UnlockServer", "LockIdentifier");
      // The outcome comes from a single call on the lock, so the error reported belongs to the
      // attempt itself; asking locked() first could give an answer that another client's call has
      // since changed.
      switch (lock_.unlock(in->lockidentifier().value(), now())) {
        case ServerLock::UnlockOutcome::unlocked:
          return;
        case ServerLock::UnlockOutcome::not_locked:
          throw defined_error("ServerNotLocked", "The server is not locked.");
        case ServerLock::UnlockOutcome::other_identifier:
          throw defined_error("InvalidLockIdentifier",
                              "The server is locked with another lock identifier.");
      }
    });
  }

  Status Get_IsLocked(ServerContext* context, const lockcontroller::Get_IsLocked_Parameters*,
                      lockcontroller::Get_IsLocked_Responses* out) override {
    return serve(gate_, *context, {}, "Get_IsLocked",
                 [&] { out->mutable_islocked()->set_value(lock_.locked(now())); });
  }

  Status Get_FCPAffectedByMetadata_LockIdentifier(
      ServerContext* context,
      const lockcontroller::Get_FCPAffectedByMetadata_LockIdentifier_Parameters*,
      lockcontroller::Get_FCPAffectedByMetadata_LockIdentifier_Responses* out) override {
    return serve(gate_, *context, {}, "Get_FCPAffectedByMetadata_LockIdentifier", [&] {
      // The identifiers go out in the order given at construction, the same for every call.
      for (const auto& command : protected_commands_) out->add_affectedcalls()->set_value(command);
    });
  }

 private:
  // The steady clock does not jump when the system time is set, so such a change cannot shorten or
  // stretch a lock's timeout. All handlers take their time from here, because time points must
  // come from one clock to be comparable.
  static ServerLock::TimePoint now() { return std::chrono::steady_clock::now(); }

  const CallGate& gate_;
  ServerLock& lock_;
  // Const, so handlers running at once on several gRPC threads can read it without a mutex.
  const std::vector<std::string> protected_commands_;
};

}  // namespace

// The caller owns the service and must destroy it before `gate` and `lock`; the command list is
// moved in and belongs to the service.
std::unique_ptr<grpc::Service> make_lock_service(const CallGate& gate, ServerLock& lock,
                                                 std::vector<std::string> protected_commands) {
  return std::make_unique<LockService>(gate, lock, std::move(protected_commands));
}

}  // namespace zelvo::sila
