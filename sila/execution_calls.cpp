// Execution lookup, ExecutionInfo streams and Result checks of the observable commands.
#include "sila/execution_calls.hpp"

#include <array>

#include "sila/call_guard.hpp"
#include "sila/client_text.hpp"

namespace zelvo::sila {
namespace {

namespace framework = sila2::org::silastandard;
// Turns executions into the framework's messages and errors. The confirmation gives a client the
// UUID and lifetime, known_execution turns a UUID back into its execution, and the info stream and
// successful_end then work on snapshots of it. Since a snapshot is a copy, no execution lock is
// held while a message is written. Unknown, unfinished and failed executions are reported by
// throwing SilaException, whereas the stream tells its end through a gRPC status.
void set_duration(framework::Duration& out, std::chrono::nanoseconds duration) {
  // Rounding down keeps the nanoseconds from 0 to 999999999: 1.5 s becomes 1 s and 500000000 ns.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(duration);
  out.set_seconds(seconds.count());
  out.set_nanos(static_cast<std::int32_t>((duration - seconds).count()));
}

framework::ExecutionInfo info_of(const ExecutionSnapshot& snapshot, std::chrono::seconds lifetime) {
  framework::ExecutionInfo info;
  static constexpr std::array statuses{
      framework::ExecutionInfo::waiting, framework::ExecutionInfo::running,
      framework::ExecutionInfo::finishedSuccessfully, framework::ExecutionInfo::finishedWithError};
  // The status is used as an index, so the array must keep the order of ExecutionStatus;
  // reordering one of them alone would send wrong statuses and still compile.
  info.set_commandstatus(statuses[static_cast<std::size_t>(snapshot.status)]);
  // Calling a mutable_ accessor creates the submessage, so it is called only when there is a
  // value; otherwise an untimed run would appear to have progress 0.
  if (snapshot.progress) info.mutable_progressinfo()->set_value(*snapshot.progress);
  if (snapshot.remaining) {
    info.mutable_estimatedremainingtime()->set_seconds(snapshot.remaining->count());
  }
  set_duration(*info.mutable_updatedlifetimeofexecution(),
               lifetime_left(snapshot, lifetime, std::chrono::steady_clock::now()));
  return info;
}

}  // namespace

void confirm(const ExecutionTable& executions, const CommandExecution& execution,
             framework::CommandConfirmation& out) {
  out.mutable_commandexecutionuuid()->set_value(execution.uuid());
  set_duration(*out.mutable_lifetimeofexecution(), executions.lifetime());
}

std::shared_ptr<CommandExecution> known_execution(const ExecutionTable& executions,
                                                  std::string_view command, std::string_view what,
                                                  const std::string& uuid) {
  auto found = executions.find(command, uuid);
  if (!found) {
    throw SilaException(FrameworkError{.type = FrameworkErrorType::invalid_command_execution_uuid,
                                       .message = "No " + std::string(what) +
                                                  " with the execution UUID " +
                                                  quoted_prefix(uuid) + " is known."});
  }
  // The shared pointer keeps the execution alive for the caller even if the table drops it
  // meanwhile.
  return found;
}

grpc::Status stream_execution_info(grpc::ServerContext& context, const std::atomic<bool>& ending,
                                   const ExecutionTable& executions,
                                   const CommandExecution& execution,
                                   grpc::ServerWriter<framework::ExecutionInfo>& out) {
  auto snapshot = execution.snapshot();
  while (true) {
    if (!out.Write(info_of(snapshot, executions.lifetime()))) return grpc::Status::CANCELLED;
    // Checked after the write, so the final state reaches the client before the stream closes. A
    // failed execution also ends the stream with OK, because its failure is told by the status in
    // the message.
    if (snapshot.finished()) return grpc::Status::OK;
    const auto next = execution.wait_newer(
        snapshot.version, [&] { return stream_should_end(context, ending); }, stream_poll);
    if (!next) return stream_ended(ending);
    snapshot = *next;
  }
}

ExecutionSnapshot successful_end(const CommandExecution& execution, std::string_view what) {
  // One snapshot serves both checks and the return value, so they all describe the same moment.
  auto snapshot = execution.snapshot();
  if (!snapshot.finished()) {
    throw SilaException(FrameworkError{
        .type = FrameworkErrorType::command_execution_not_finished,
        .message = "The " + std::string(what) + " " + execution.uuid() + " has not ended yet."});
  }
  if (snapshot.error) throw SilaException(*snapshot.error);
  return snapshot;
}

}  // namespace zelvo::sila
