// The calls every observable command shares: its confirmation, looking an execution up by its
// UUID, its ExecutionInfo stream and the checks of its Result call. Only the services include this
// file (it pulls in the generated framework messages).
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
#include "sila/execution_table.hpp"

namespace zelvo::sila {

/// The confirmation of `execution`, accepted into `executions`: its UUID and lifetime.
void confirm(const ExecutionTable& executions, const CommandExecution& execution,
             sila2::org::silastandard::CommandConfirmation& out);

/// The execution `uuid` of `command` in `executions`, or the framework error
/// INVALID_COMMAND_EXECUTION_UUID naming `uuid` and `what` (e.g. "run") when it is unknown,
/// expired or an execution of another command.
std::shared_ptr<CommandExecution> known_execution(const ExecutionTable& executions,
                                                  std::string_view command, std::string_view what,
                                                  const std::string& uuid);

/// Sends the ExecutionInfo of `execution` (one of `executions`, whose lifetime it tells) at once
/// and after each change, to its end; ends early when the client has gone or the server is
/// ending.
grpc::Status stream_execution_info(
    grpc::ServerContext& context, const std::atomic<bool>& ending, const ExecutionTable& executions,
    const CommandExecution& execution,
    grpc::ServerWriter<sila2::org::silastandard::ExecutionInfo>& out);

/// The snapshot of an execution that has ended successfully. Throws the framework error
/// COMMAND_EXECUTION_NOT_FINISHED before its end, and its own error when it failed.
ExecutionSnapshot successful_end(const CommandExecution& execution, std::string_view what);

}  // namespace zelvo::sila
