// A failed SiLA call in words for a tile or a refusal on the page. A SiLA server fails a call
// with the gRPC status ABORTED whose message is the Base64 text of a serialized SiLAError; any
// other status is gRPC's own (the server gone, a deadline passed).
//
// Pure functions; any thread.
#pragma once

#include <string>

namespace grpc {
class Status;
}

namespace zelvo::lab {

/// Plain text for a failed call: the SiLA error's message when the server sent one,
/// "connection refused" or "deadline exceeded" for those, else gRPC's message.
std::string failure_text(const grpc::Status& status);

/// Whether the server refused the call because another client holds its lock
/// (the LockController's defined execution error InvalidLockIdentifier).
bool refused_by_lock(const grpc::Status& status);

}  // namespace zelvo::lab
