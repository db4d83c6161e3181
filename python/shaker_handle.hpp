// ShakerHandle: the C++ object behind a zelvo.Shaker. It owns the facade through a shared
// pointer that every blocking call copies first, so a call running with the GIL released keeps
// the facade alive while another thread closes or drops the handle.
//
// At interpreter exit (close_all(), registered with atexit) the work that interrupted calls left
// is finished first (pending_work.hpp: a run they started is stopped), then every handle still
// alive is closed and its facade released, so that no delivery thread reaches for the GIL of an
// interpreter that is finalising.
//
// Threads: the handle is used by Python threads holding the GIL; `shaker_` is read and replaced
// only with the GIL held. The list of live handles is guarded by its own mutex.
#pragma once

#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

#include "pending_work.hpp"
#include "zelvo/shaker.hpp"

namespace zelvo::python {

class ShakerHandle {
 public:
  /// Waits for the work of connects given up and of shakers dropped (they may hold the port),
  /// then connects (with the GIL released; Ctrl+C interrupts the wait, and a connect that then
  /// still succeeds closes its line again). Throws the kernel's error when no instrument is found.
  /// The run records' notices become zelvo.RecordsWarning.
  explicit ShakerHandle(const ConnectOptions& options);
  /// Leaves its pending work to kNoOwner and releases the facade with the GIL released (its
  /// destructor waits for a running callback, which may need the GIL).
  ~ShakerHandle();
  ShakerHandle(const ShakerHandle&) = delete;
  ShakerHandle& operator=(const ShakerHandle&) = delete;

  /// The facade; throws CommunicationError 50016 once close_all() released it.
  std::shared_ptr<Shaker> shaker() const;
  /// A stop for one wait_for_temperature() under way, which stop_waits() requests; the wait
  /// hands it back with end_wait() when it ends.
  std::shared_ptr<std::stop_source> begin_wait();
  void end_wait(const std::shared_ptr<std::stop_source>& wait);
  /// Asks every wait_for_temperature() under way on this shaker to stop.
  void stop_waits();
  /// The owner of the work its interrupted calls leave (pending_work.hpp).
  Owner owner() const { return owner_; }
  /// Finishes the work its interrupted calls left (Ctrl+C does not cut that wait short), then
  /// closes the line (the facade stays, and says 50016 to later calls). Never throws.
  void close() noexcept;

  /// Finishes all pending work, then closes and releases the facades of all handles. Needs the
  /// GIL; releases it while waiting.
  static void close_all();

 private:
  void release();

  std::shared_ptr<Shaker> shaker_;
  Subscription records_;    // the records' notices as warnings (records_warning.hpp)
  Owner owner_ = kNoOwner;  // the facade's address, kept once the facade is released
  std::mutex waits_mutex_;  // guards waits_ (a leaf: taken with nothing else, GIL or not)
  std::vector<std::shared_ptr<std::stop_source>> waits_;
};

}  // namespace zelvo::python
