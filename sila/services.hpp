// The gRPC services of the features, each made by one function so that the generated code stays
// inside their sources. The services keep references: what they are given must outlive them.
//
// Threads: gRPC calls every handler on its own pool's threads, any number at once; the services
// hold no state of their own beyond what they are given (each of those documents its locks).
// `ending` becomes true when the server begins to shut down: streams then end within a poll.
// Each stream holds a slot of `streams` (see stream_slots.hpp) from its start to its end.
// `executions` is the server's one table of the executions of every observable command.
// `gate` is the check of the feature's calls (its metadata rule and the server lock), passed
// before each handler does anything.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sila/call_gate.hpp"
#include "sila/execution_table.hpp"
#include "sila/features.hpp"
#include "sila/overview_feed.hpp"
#include "sila/run_control.hpp"
#include "sila/server_lock.hpp"
#include "sila/server_state.hpp"
#include "sila/status_feed.hpp"
#include "sila/stream_slots.hpp"
#include "sila/temperature_control.hpp"
#include "zelvo/shaker.hpp"

namespace grpc {
class Service;
}

namespace zelvo::sila {

/// The fixed facts SiLAService tells.
struct ServerFacts {
  std::string type;
  std::string description;
  std::string version;
  std::string vendor_url;
};

/// org.silastandard/core/SiLAService/v1 over `state` (name, UUID) and `served`; `renamed` is
/// called (on the handler's thread) with the new name after each SetServerName.
std::unique_ptr<grpc::Service> make_sila_service(const CallGate& gate, ServerState& state,
                                                 ServerFacts facts,
                                                 std::vector<ServedFeature> served,
                                                 std::function<void(const std::string&)> renamed);
/// com.zelvo/instruments/ShakingControl/v1.
std::unique_ptr<grpc::Service> make_shaking_service(const CallGate& gate, Shaker& shaker,
                                                    RunControl& runs,
                                                    const ExecutionTable& executions,
                                                    const std::atomic<bool>& ending,
                                                    StreamSlots& streams);
/// org.silastandard/core.commands/CancelController/v1 for the runs; the other executions in
/// `executions` are known but cannot be cancelled.
std::unique_ptr<grpc::Service> make_cancel_service(const CallGate& gate, RunControl& runs,
                                                   const ExecutionTable& executions);
/// com.zelvo/instruments/ClampControl/v1; its state streamed from `status`.
std::unique_ptr<grpc::Service> make_clamp_service(const CallGate& gate, Shaker& shaker,
                                                  const StatusFeed& status,
                                                  const std::atomic<bool>& ending,
                                                  StreamSlots& streams);
/// com.zelvo/instruments/DeviceControl/v1; the status streamed from `status`, the overview from
/// `overview` (refreshed after a reset and cleared warnings).
std::unique_ptr<grpc::Service> make_device_service(const CallGate& gate, Shaker& shaker,
                                                   const StatusFeed& status, OverviewFeed& overview,
                                                   const std::atomic<bool>& ending,
                                                   StreamSlots& streams);
/// com.zelvo/instruments/TemperatureControl/v1.
std::unique_ptr<grpc::Service> make_temperature_service(const CallGate& gate, Shaker& shaker,
                                                        TemperatureControl& control,
                                                        const ExecutionTable& executions,
                                                        const std::atomic<bool>& ending,
                                                        StreamSlots& streams);
/// org.silastandard/core/SimulationController/v1.
std::unique_ptr<grpc::Service> make_simulation_service(const CallGate& gate, Shaker& shaker);
/// org.silastandard/core/LockController/v1 over `lock`; `protected_commands` are the fully
/// qualified identifiers of the commands its metadata protects (lock_protected_commands()).
std::unique_ptr<grpc::Service> make_lock_service(const CallGate& gate, ServerLock& lock,
                                                 std::vector<std::string> protected_commands);

}  // namespace zelvo::sila
