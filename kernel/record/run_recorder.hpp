// RunRecorder: writes the records of one device's runs into the run-record database, on a
// writer thread of its own, so that whoever reports (the run controller, its running monitor)
// never waits for the database.
//
// Reports go into a queue and return at once. The writer opens the database at its first report
// (record_schema.hpp: which also marks runs of programs that died) and writes all it holds in
// one transaction.
//
// A file that cannot be written (busy or locked by another program, a full disk, a file briefly
// unreadable, no folder, a read-only file) loses nothing at first: the writer keeps in memory
// what it has not written and tries again, 0.1 s after the failure, then twice as long after
// each further one, at most every 2 s (each try waits up to 2 s for another program's lock).
// Once it can write, it writes everything it kept, and the records are complete.
//
// Bounds. The memory kept is bounded: at most kMaxQueuedSamples samples and kMaxQueuedNotes
// warnings and target changes (further ones are dropped until the writer catches up), and at
// most kMaxUnwrittenRuns runs whose start is not written yet (beyond, the oldest of them is
// dropped whole: its record will not exist). Together well under 1 MB.
//
// Giving up. A sample, warning or target change not written within `give_up_after` (5 minutes)
// of its report is dropped. The start and the end of a run are never dropped for their age: once
// the file can be written again its record exists, and a run that lost part of its record ends
// honestly, as "unknown" with a note in its error text (since when and why the file could not be
// written, and how the run itself ended), never as a clean success. A run whose end was never
// reported (the program died first) is marked unknown by the next program that opens the file.
//
// Notices. Each change is said once through `notify`, on the writer thread: the file cannot be
// written (RecordsHealth::delayed), part of the records was given up (incomplete), writing works
// again (written).
//
// Shipping. Given `shipping` (a central database), the recorder owns a CentralShipper on the same
// file (central_shipper.hpp), wakes it after each commit, and its destructor gives it up to
// kShipOnCloseWait to ship what is pending; the rest stays in the file for the next program.
// The shipper's notices (store = central) go through the same `notify`, never two at once.
//
// Threads and locks. Any thread may report and flush. `mutex_` guards the queue and the
// counters below; it is a leaf, held only to push or take the queue, never while writing.
// The writer thread is started by the constructor and joined by the destructor, which first
// writes what was reported: one more try at once when the file could not be written, after
// which what is still not written is dropped (RecordsHealth::incomplete).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "kernel/record/central_shipper.hpp"
#include "kernel/record/run_record.hpp"
#include "zelvo/records_notice.hpp"

namespace zelvo::kernel {

/// How long the writer of the run records waits and tries.
struct RecorderTiming {
  std::chrono::milliseconds lock_wait{2000};         ///< per try, for another program's lock
  std::chrono::milliseconds first_retry{100};        ///< after the first failure
  std::chrono::milliseconds longest_retry{2000};     ///< the back-off's cap
  std::chrono::milliseconds give_up_after{300'000};  ///< a report's age when it is dropped
};

class RunRecorder {
 public:
  using Timing = RecorderTiming;

  /// Called on the writer thread with each change in how the records fare.
  using Notify = std::function<void(const RecordsNotice& notice)>;

  /// Samples kept unwritten before further ones are dropped.
  static constexpr std::size_t kMaxQueuedSamples = 4096;
  /// Warnings and target changes kept unwritten before further ones are dropped.
  static constexpr std::size_t kMaxQueuedNotes = 1024;
  /// Runs kept whose start is not written yet.
  static constexpr std::size_t kMaxUnwrittenRuns = 256;

  /// How long the destructor waits for the shipper to ship what is pending.
  static constexpr std::chrono::milliseconds kShipOnCloseWait{2000};

  /// Writes into the database at `path` (runs_database_path() for the default), and ships it to
  /// `shipping`'s central database when given (its `journal` is set to `path`). Throws
  /// pg::CentralError for a connection string that cannot be used (one with a password).
  RunRecorder(std::string path, Notify notify, Timing timing = {},
              std::optional<ShipperOptions> shipping = std::nullopt);
  /// Writes what was reported (one more try when the file cannot be written), joins the writer,
  /// then lets the shipper ship for up to kShipOnCloseWait.
  ~RunRecorder();
  RunRecorder(const RunRecorder&) = delete;
  RunRecorder& operator=(const RunRecorder&) = delete;

  /// A run began: `run` with its id, instrument, origin, start and set values.
  void begin(const RunRecord& run);
  void sample(const std::string& id, const RecordedSample& sample);
  void warning(const std::string& id, const RecordedWarning& warning);
  /// The run's target temperature changed to `celsius` while it runs: its set value.
  void set_temperature(const std::string& id, double celsius);
  /// The run ended at `ended_ms` (UTC).
  void end(const std::string& id, std::int64_t ended_ms, const RecordedEnd& how);
  /// Blocks until everything reported before is written or dropped, or until `limit` has
  /// passed; without a limit, until it is written or a try of the writer has failed after this
  /// call. Returns whether everything was written or dropped.
  bool flush(std::optional<std::chrono::milliseconds> limit = std::nullopt);

 private:
  struct Sample {
    std::string id;
    RecordedSample sample;
  };
  struct Warning {
    std::string id;
    RecordedWarning warning;
  };
  struct Target {
    std::string id;
    double celsius = 0;
  };
  struct End {
    std::string id;
    std::int64_t ended_ms = 0;
    RecordedEnd how;
  };
  using Item = std::variant<RunRecord, Sample, Warning, Target, End>;
  /// What may be dropped when the memory bound is reached.
  enum class Kind { start_or_end, sample, note };
  struct Report {
    Item item;
    Kind kind = Kind::start_or_end;
    std::chrono::steady_clock::time_point reported;
  };
  struct Writer;

  void push(Item item, Kind kind);
  void write_loop();
  /// Marks `count` reports as written or dropped (under mutex_), waking the flushes.
  void handled(std::size_t count, std::size_t samples, std::size_t notes);
  /// Calls notify_ under notify_mutex_.
  void say(const RecordsNotice& notice);

  const std::string path_;
  const Notify notify_;
  const Timing timing_;
  std::mutex notify_mutex_;  // held while notify_ is called: one notice at a time

  std::mutex mutex_;
  std::condition_variable changed_;  // with mutex_: reports queued, reports handled, quit
  std::deque<Report> queue_;         // guarded by mutex_
  std::size_t held_samples_ = 0;     // guarded by mutex_: samples queued or kept unwritten
  std::size_t held_notes_ = 0;       // guarded by mutex_: warnings and targets likewise
  std::uint64_t reported_ = 0;       // guarded by mutex_: reports queued or dropped so far
  std::uint64_t handled_ = 0;        // guarded by mutex_: reports written or dropped so far
  std::uint64_t failed_tries_ = 0;   // guarded by mutex_: tries of the writer that failed
  bool quit_ = false;                // guarded by mutex_

  std::unique_ptr<CentralShipper> shipper_;  // set by the constructor; wake() from the writer
  std::thread writer_;                       // last: starts once everything above is built
};

}  // namespace zelvo::kernel
