// The tiles of the lab view under one lock and one version.
#include "lab/lab_model.hpp"

#include <utility>

namespace zelvo::lab {

// Keeps the tiles and the ids given up in two maps, each entry stamped with the value of one
// shared counter at its last change. Writers raise the counter under the mutex and notify after
// releasing it; a reader passes the version it last saw and gets what is stamped higher.
void LabModel::update(const std::string& id, const std::function<void(ShakerView&)>& change) {
  {
    const std::scoped_lock lock(mutex_);
    auto [it, made] = views_.try_emplace(id);
    ShakerView& view = it->second;
    if (made) view.id = id;
    const ShakerView before = view;
    // Runs with mutex_ held, so `change` must not call the model: the mutex is not recursive.
    change(view);
    // The id and version belong to the model; putting them back leaves only the content to decide
    // the comparison below.
    view.id = id;
    view.version = before.version;
    if (!made && view == before) return;
    view.version = ++version_;
    removed_.erase(id);
  }
  changed_.notify_all();
}

void LabModel::rename(const std::string& from, const std::string& to) {
  {
    const std::scoped_lock lock(mutex_);
    const auto old = views_.find(from);
    if (old == views_.end() || views_.contains(to)) return;
    ShakerView view = std::move(old->second);
    views_.erase(old);
    view.id = to;
    view.version = ++version_;
    views_.emplace(to, std::move(view));
    // The same version as the new view's, so a reader gets the removal and the new tile together.
    removed_.insert_or_assign(from, version_);
    removed_.erase(to);
  }
  changed_.notify_all();
}

void LabModel::remove(const std::string& id) {
  {
    const std::scoped_lock lock(mutex_);
    if (views_.erase(id) == 0) return;
    removed_.insert_or_assign(id, ++version_);
  }
  changed_.notify_all();
}

LabChanges LabModel::snapshot() const {
  const std::scoped_lock lock(mutex_);
  return changes_since(0);
}

std::optional<ShakerView> LabModel::find(std::string_view id) const {
  const std::scoped_lock lock(mutex_);
  const auto it = views_.find(id);
  if (it == views_.end()) return std::nullopt;
  return it->second;
}

LabChanges LabModel::wait_for_changes(std::uint64_t seen, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return closed_ || version_ > seen; });
  if (version_ <= seen) return {.version = seen, .closed = closed_};
  return changes_since(seen);
}

void LabModel::close() {
  {
    const std::scoped_lock lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

LabChanges LabModel::changes_since(std::uint64_t seen) const {
  LabChanges changes{.version = version_, .closed = closed_};
  for (const auto& [id, view] : views_) {
    if (view.version > seen) changes.views.push_back(view);
  }
  for (const auto& [id, version] : removed_) {
    // A reader at 0 has been shown no tile, so it has none to drop.
    if (version > seen && seen != 0) changes.removed.push_back(id);
  }
  return changes;
}

}  // namespace zelvo::lab
