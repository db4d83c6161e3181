// RunRecorder: writes the records of one device's runs into the run-record database, on a
// writer thread of its own, so that whoever reports (the run controller, its running monitor)
// never waits for the database.
//
// Reports go into a bounded queue and return at once: when the writer falls behind by
// kMaxQueuedSamples samples, further samples are dropped until it catches up (the start, the
// warnings and the end of a run are always kept). The writer opens the database at its first
// report (record_schema.hpp: which also marks runs of programs that died) and writes each batch
// it takes from the queue in one transaction. A database that cannot be opened or written
// (no folder, a directory, a read-only file, a full disk) is reported once through `warn`, on
// the writer thread; from then on reports are dropped, and the runs go on as before.
//
// Threads and locks. Any thread may report and flush. `mutex_` guards the queue and the
// counters below; it is a leaf, held only to push or take the queue, never while writing.
// The writer thread is started by the constructor and joined by the destructor, which first
// writes what was reported before.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>

#include "kernel/record/run_record.hpp"

namespace zelvo::kernel {

class Database;

class RunRecorder {
 public:
  /// Called once, on the writer thread, when the database cannot be used.
  using Warn = std::function<void(const std::string& message)>;

  /// Samples a writer may fall behind by before further ones are dropped.
  static constexpr std::size_t kMaxQueuedSamples = 4096;

  /// Writes into the database at `path` (runs_database_path() for the default).
  RunRecorder(std::string path, Warn warn);
  /// Writes what was reported, then joins the writer.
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
  /// Blocks until everything reported before is written or dropped.
  void flush();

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
  using Report = std::variant<RunRecord, Sample, Warning, Target, End>;
  struct Writer;

  void push(Report report, bool droppable);
  void write_loop();

  const std::string path_;
  const Warn warn_;

  std::mutex mutex_;
  std::condition_variable changed_;  // with mutex_: reports queued, a batch written, quit
  std::deque<Report> queue_;         // guarded by mutex_
  std::size_t queued_samples_ = 0;   // guarded by mutex_
  std::uint64_t reported_ = 0;       // guarded by mutex_: reports queued or dropped so far
  std::uint64_t written_ = 0;        // guarded by mutex_: reports written or dropped so far
  bool quit_ = false;                // guarded by mutex_

  std::thread writer_;  // last: starts once everything above is built
};

}  // namespace zelvo::kernel
