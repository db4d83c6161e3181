// The executions of every observable command of the server by their UUIDs. Each stays known for
// `lifetime` after its end: the lifetime told to a client when the command is accepted, extended
// while the command runs. Expired executions are unknown and are removed as new ones are added,
// so the table holds what ended within one lifetime and what still runs.
//
//   ExecutionTable executions(std::chrono::minutes{10});
//   executions.add(execution);
//   if (auto found = executions.find("Shake", uuid)) ...
//
// Thread safety: any thread; `mutex_` guards the map and is taken before an execution's own lock
// (a leaf), never while holding one.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "sila/execution.hpp"

namespace zelvo::sila {

/// How long the execution of `snapshot` stays known from `now`: all of `lifetime` until it has
/// ended, then the rest of it (zero once expired).
std::chrono::steady_clock::duration lifetime_left(const ExecutionSnapshot& snapshot,
                                                  std::chrono::seconds lifetime,
                                                  std::chrono::steady_clock::time_point now);

class ExecutionTable {
 public:
  explicit ExecutionTable(std::chrono::seconds lifetime) : lifetime_(lifetime) {}

  std::chrono::seconds lifetime() const noexcept { return lifetime_; }
  /// Adds `execution` and removes the expired ones.
  void add(std::shared_ptr<CommandExecution> execution);
  /// The execution `uuid` of `command`; null when unknown, expired or of another command.
  std::shared_ptr<CommandExecution> find(std::string_view command, std::string_view uuid) const;
  /// Whether an execution `uuid` of any command is known (and not expired).
  bool knows(std::string_view uuid) const;
  /// The executions held, expired ones not yet removed included.
  std::size_t size() const;

 private:
  bool expired(const CommandExecution& execution, std::chrono::steady_clock::time_point now) const;

  const std::chrono::seconds lifetime_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<CommandExecution>, std::less<>>
      executions_;  // guarded by mutex_
};

}  // namespace zelvo::sila
