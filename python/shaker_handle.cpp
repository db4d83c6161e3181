// Ownership of the facade behind zelvo.Shaker and its release at interpreter exit.
#include "shaker_handle.hpp"

#include <mutex>
#include <set>

#include "errors.hpp"
#include "gil.hpp"
#include "interruptible.hpp"
#include "records_warning.hpp"

namespace zelvo::python {
namespace {

std::mutex handles_mutex;         // guards handles
std::set<ShakerHandle*> handles;  // every ShakerHandle alive and not yet released

}  // namespace

ShakerHandle::ShakerHandle(const ConnectOptions& options)
    : shaker_(std::make_shared<Shaker>()),
      records_(watch_records(*shaker_)),
      owner_(shaker_.get()) {
  wait_for_pending(kNoOwner);
  // A search over many ports takes long: Ctrl+C ends the wait at once, and a connect that then
  // succeeds closes its line again. Nobody holds this handle then, so the work is kNoOwner's.
  interruptible<bool>(
      kNoOwner,
      [shaker = shaker_, options] {
        shaker->connect(options);
        return true;
      },
      [shaker = shaker_](std::optional<bool>& connected) {
        if (connected) shaker->close();
      });
  std::lock_guard lock(handles_mutex);
  handles.insert(this);
}

ShakerHandle::~ShakerHandle() {
  {
    std::lock_guard lock(handles_mutex);
    handles.erase(this);
  }
  disown_pending(owner_);
  release();
}

void ShakerHandle::release() {
  std::shared_ptr<Shaker> last = std::move(shaker_);
  if (last) without_gil([&] { last.reset(); });
}

std::shared_ptr<Shaker> ShakerHandle::shaker() const {
  if (!shaker_) {
    raise_closed("(the interpreter exits)");
  }
  return shaker_;
}

void ShakerHandle::close() noexcept {
  finish_pending(owner_);
  if (const std::shared_ptr<Shaker> shaker = shaker_) {
    without_gil([&] { shaker->close(); });
  }
}

void ShakerHandle::close_all() {
  finish_all_pending();
  for (;;) {
    ShakerHandle* handle = nullptr;
    {
      std::lock_guard lock(handles_mutex);
      if (handles.empty()) return;
      handle = *handles.begin();
      handles.erase(handles.begin());
    }
    handle->close();
    handle->release();
  }
}

std::shared_ptr<std::stop_source> ShakerHandle::begin_wait() {
  auto wait = std::make_shared<std::stop_source>();
  std::lock_guard lock(waits_mutex_);
  waits_.push_back(wait);
  return wait;
}

void ShakerHandle::end_wait(const std::shared_ptr<std::stop_source>& wait) {
  std::lock_guard lock(waits_mutex_);
  std::erase(waits_, wait);
}

void ShakerHandle::stop_waits() {
  std::lock_guard lock(waits_mutex_);
  for (const auto& wait : waits_) wait->request_stop();
}

}  // namespace zelvo::python
