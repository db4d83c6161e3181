// What every call passes before its handler does anything: the SiLA client metadata it carries,
// checked by the rule of its feature, and the server lock. The server gives each feature's
// service the gate of its rule; serve() (call_guard.hpp) asks it first, so a call refused here
// sends nothing to the instrument.
//
// SiLA client metadata travels as binary gRPC metadata, one entry an item, under the key
// "sila-<fully qualified metadata identifier, lower case, '/' as '-'>-bin"; the value is the
// serialized Metadata_<Identifier> message.
//
// Threads: any gRPC handler thread; a gate keeps nothing of its own, the lock guards itself.
#pragma once

#include <grpcpp/support/string_ref.h>

#include <chrono>
#include <map>
#include <string>
#include <string_view>

#include "sila/server_lock.hpp"

namespace zelvo::sila {

/// Fully qualified identifier of the lock identifier metadata.
inline constexpr std::string_view lock_identifier_metadata =
    "org.silastandard/core/LockController/v1/Metadata/LockIdentifier";

/// The gRPC metadata key of the SiLA client metadata `identifier` (fully qualified).
std::string metadata_key(std::string_view identifier);

/// A call's metadata as gRPC hands it to the server.
using ClientMetadata = std::multimap<grpc::string_ref, grpc::string_ref>;

class CallGate {
 public:
  enum class Rule {
    /// SiLAService: a call with any SiLA client metadata is refused with NO_METADATA_ALLOWED.
    no_metadata,
    /// LockController: open to all, whatever metadata a call carries.
    open,
    /// The instrument's features: their commands are lock protected, their properties are
    /// not. A command's lock identifier metadata, when present, must parse (else
    /// INVALID_METADATA); while the server is locked it must be the lock's (else
    /// InvalidLockIdentifier). An observable command takes it with its initiating call only:
    /// the calls of an execution (<Command>_Info, _Intermediate, _Result), which clients send
    /// without metadata, are let in by the execution's UUID, which only its initiator knows,
    /// and reach nothing but the server's table of executions. Property reads (Get_<Property>,
    /// Subscribe_<Property>) change nothing and are open to every client, locked or not: the
    /// lock identifier does not apply to them, so like any metadata undeclared for a call it is
    /// ignored there, whatever it holds (and it does not restart the lock's timeout).
    lock_protected,
  };

  CallGate(Rule rule, ServerLock& lock) : rule_(rule), lock_(lock) {}

  /// Throws the SilaException that refuses the call `call` (the RPC's name, e.g. "Shake_Info";
  /// its form tells a command, an execution's call and a property read apart) carrying
  /// `metadata` at `now`.
  void admit(std::string_view call, const ClientMetadata& metadata,
             ServerLock::TimePoint now) const;

 private:
  Rule rule_;
  ServerLock& lock_;
};

}  // namespace zelvo::sila
