// LabModel: the tiles of the lab view, written by the server links and read by the page's event
// streams. Every change raises one version number shared by all tiles, and a reader waits for a
// version greater than the one it has seen instead of looking again and again.
//
//   model.update("4b1f…", [&](ShakerView& view) { view.actual_speed = 500; });
//   auto changes = model.wait_for_changes(seen, std::chrono::seconds(15));  // on a stream's thread
//
// Threads: any thread may call any member. `mutex_` (a leaf: no callback runs under it) guards
// the views and the version; `changed_` is notified on every change and by close().
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lab/shaker_view.hpp"

namespace zelvo::lab {

/// The views whose version is above what a reader had seen, and the version they bring it to.
struct LabChanges {
  std::uint64_t version = 0;
  std::vector<ShakerView> views{};     ///< ordered by id
  std::vector<std::string> removed{};  ///< ids given up by rename() or remove() since then
  bool closed = false;                 ///< the model is closing: the reader should end
};

class LabModel {
 public:
  /// Applies `change` to the view `id` (a new one, with only its id set, when there is none) and
  /// raises the version, unless the view comes out of `change` as it went in.
  void update(const std::string& id, const std::function<void(ShakerView&)>& change);
  /// Gives the view `from` the id `to` (a server whose UUID has become known); nothing when
  /// there is no view `from` or one `to` already. Readers see `to` as a new view and `from` in
  /// LabChanges::removed.
  void rename(const std::string& from, const std::string& to);
  /// Gives up the view `id` (a server that turned out to be one listed already); readers see it
  /// in LabChanges::removed. Nothing when there is no view `id`.
  void remove(const std::string& id);

  /// Every view, ordered by id, and the version they stand at.
  LabChanges snapshot() const;
  /// The view `id`; absent when there is none.
  std::optional<ShakerView> find(std::string_view id) const;
  /// Blocks until the version is above `seen`, `timeout` has passed or close() is called, and
  /// returns the views changed since `seen` (none after a timeout).
  LabChanges wait_for_changes(std::uint64_t seen, std::chrono::milliseconds timeout) const;
  /// Wakes every reader and makes later waits return at once, with `closed` set.
  void close();

 private:
  LabChanges changes_since(std::uint64_t seen) const;  // mutex_ held

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<std::string, ShakerView, std::less<>> views_{};       // guarded by mutex_
  std::map<std::string, std::uint64_t, std::less<>> removed_{};  // id, version; by mutex_
  std::uint64_t version_ = 0;                                    // guarded by mutex_
  bool closed_ = false;                                          // guarded by mutex_
};

}  // namespace zelvo::lab
