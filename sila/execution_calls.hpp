// The calls every observable command shares: looking an execution up by its UUID, its
// ExecutionInfo stream and the checks of its Result call. Only the services include this file
// (it pulls in the generated framework messages).
//
// Threads: any gRPC handler thread; the functions keep no state.
#pragma once

#include <grpcpp/server_context.h>
#include <grpcpp/support/sync_stream.h>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "SiLAFramework.pb.h"
#include "sila/execution.hpp"

namespace zelvo::sila {

/// `found`, or the framework error INVALID_COMMAND_EXECUTION_UUID naming `uuid` and `what`
/// (e.g. "run") when it is null.
std::shared_ptr<CommandExecution> known_execution(std::shared_ptr<CommandExecution> found,
                                                  std::string_view what, const std::string& uuid);

/// Sends the execution's ExecutionInfo at once and after each change, to its end; ends early
/// when the client has gone or the server is ending.
grpc::Status stream_execution_info(
    grpc::ServerContext& context, const std::atomic<bool>& ending,
    const CommandExecution& execution,
    grpc::ServerWriter<sila2::org::silastandard::ExecutionInfo>& out);

/// The snapshot of an execution that has ended successfully. Throws the framework error
/// COMMAND_EXECUTION_NOT_FINISHED before its end, and its own error when it failed.
ExecutionSnapshot successful_end(const CommandExecution& execution, std::string_view what);

}  // namespace zelvo::sila
