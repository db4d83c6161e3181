// The executions of the observable commands and their expiry.
#include "sila/execution_table.hpp"

#include <algorithm>

namespace zelvo::sila {

// Keeps executions by UUID and works out expiry from the time each one ended. Expiry is computed
// at each lookup, so find and knows refuse an expired entry that is still in the map, and only add
// removes it. With a lifetime of 600 s, an execution that ended 540 s ago has 60 s left; one still
// running has the full 600 s.
std::chrono::steady_clock::duration lifetime_left(const ExecutionSnapshot& snapshot,
                                                  std::chrono::seconds lifetime,
                                                  std::chrono::steady_clock::time_point now) {
  if (!snapshot.ended) return lifetime;
  const std::chrono::steady_clock::duration left = *snapshot.ended + lifetime - now;
  return std::max(left, std::chrono::steady_clock::duration::zero());
}

bool ExecutionTable::expired(const CommandExecution& execution,
                             std::chrono::steady_clock::time_point now) const {
  const auto snapshot = execution.snapshot();
  return snapshot.ended &&
         lifetime_left(snapshot, lifetime_, now) <= std::chrono::steady_clock::duration::zero();
}

void ExecutionTable::add(std::shared_ptr<CommandExecution> execution) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex_);
  std::erase_if(executions_, [&](const auto& entry) { return expired(*entry.second, now); });
  // The key is copied before the pointer is moved from. For a UUID already in the map, emplace
  // keeps the old entry and drops the new execution.
  auto uuid = execution->uuid();
  executions_.emplace(std::move(uuid), std::move(execution));
}

std::shared_ptr<CommandExecution> ExecutionTable::find(std::string_view command,
                                                       std::string_view uuid) const {
  std::shared_ptr<CommandExecution> found;
  {
    std::lock_guard lock(mutex_);
    const auto entry = executions_.find(uuid);
    if (entry == executions_.end()) return nullptr;
    // Copying the pointer under the lock lets the checks below run without it, even if add erases
    // the entry in between.
    found = entry->second;
  }
  if (found->command() != command) return nullptr;
  return expired(*found, std::chrono::steady_clock::now()) ? nullptr : found;
}

bool ExecutionTable::knows(std::string_view uuid) const {
  std::lock_guard lock(mutex_);
  const auto entry = executions_.find(uuid);
  return entry != executions_.end() && !expired(*entry->second, std::chrono::steady_clock::now());
}

std::size_t ExecutionTable::size() const {
  std::lock_guard lock(mutex_);
  return executions_.size();
}

}  // namespace zelvo::sila
