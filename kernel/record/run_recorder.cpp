// The writer of the run records.
#include "kernel/record/run_recorder.hpp"

#include <fmt/format.h>

#include <cmath>
#include <optional>

#include "kernel/record/record_origin.hpp"
#include "kernel/record/record_schema.hpp"
#include "kernel/record/sqlite.hpp"

namespace zelvo::kernel {
namespace {

// Queues reports about runs from the calling threads and turns them into SQLite rows on one writer
// thread. push() appends under mutex_ and wakes write_loop(), which takes the whole queue, writes
// it through Writer in one transaction and then advances written_, the counter flush() waits on. A
// run has to be begun before its samples, warnings, target or end count, because the insert yields
// the row key that the others look up by id. After a RecordError the loop goes on emptying the
// queue without writing.
std::optional<std::int64_t> tenths(const std::optional<double>& celsius) {
  if (!celsius) return std::nullopt;
  // Rounds to the nearest tenth, halves away from zero: 37.04 is stored as 370.
  return static_cast<std::int64_t>(std::lround(*celsius * 10));
}

// Gives bind() exactly its integer type: where std::int64_t is not long, a long would match the
// integer and the double overload equally well. An absent value stays absent and is bound as NULL.
std::optional<std::int64_t> wide(const std::optional<long>& value) {
  if (!value) return std::nullopt;
  return static_cast<std::int64_t>(*value);
}

}  // namespace

/// What the writer thread alone touches: the connection, its statements, the runs' keys.
struct RunRecorder::Writer {
  explicit Writer(const std::string& path)
      : db(open_records_for_writing(path)),
        insert_run(db.prepare(
            "INSERT INTO runs(id, instrument_type, serial_number, port, front_end, caller, user, "
            "host, owner, started_ms, speed, acceleration, duration, temperature, "
            "temperature_control, version) "
            "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")),
        insert_sample(
            db.prepare("INSERT OR REPLACE INTO samples(run, t_ms, speed, temperature, remaining) "
                       "VALUES(?, ?, ?, ?, ?)")),
        insert_warning(
            db.prepare("INSERT INTO warnings(run, at_ms, code, text) VALUES(?, ?, ?, ?)")),
        set_target(db.prepare("UPDATE runs SET temperature = ? WHERE key = ?")),
        end_run(
            db.prepare("UPDATE runs SET ended_ms = ?, end_how = ?, error_code = ?, error_text = ? "
                       "WHERE key = ?")) {}

  // The bind positions follow the column list of the INSERT, so a column added there shifts every
  // position after it here.
  void write(const RunRecord& run) {
    insert_run.bind(1, run.id)
        .bind(2, run.instrument_type)
        .bind(3, run.serial_number)
        .bind(4, run.port)
        .bind(5, run.front_end)
        .bind(6, run.caller)
        .bind(7, run.user)
        .bind(8, run.host)
        .bind(9, owner)
        .bind(10, run.started_ms)
        .bind(11, wide(run.set.speed))
        .bind(12, wide(run.set.acceleration))
        .bind(13, wide(run.set.duration))
        .bind(14, tenths(run.set.temperature))
        .bind(15, std::int64_t{run.set.temperature_control})
        .bind(16, run.version)
        .run();
    // Read before any other insert on this connection, which would replace the last rowid.
    keys[run.id] = db.last_rowid();
  }
  void write(const Sample& report) {
    const auto key = keys.find(report.id);
    // No key means that the run was not begun here or has already ended; the report is skipped
    // without an error.
    if (key == keys.end()) return;
    const RecordedSample& sample = report.sample;
    insert_sample.bind(1, key->second)
        .bind(2, sample.t_ms)
        .bind(3, wide(sample.speed))
        .bind(4, tenths(sample.temperature))
        .bind(5, wide(sample.remaining))
        .run();
  }
  void write(const Warning& report) {
    const auto key = keys.find(report.id);
    if (key == keys.end()) return;
    insert_warning.bind(1, key->second)
        .bind(2, report.warning.at_ms)
        .bind(3, report.warning.code)
        .bind(4, report.warning.text)
        .run();
  }
  void write(const Target& report) {
    const auto key = keys.find(report.id);
    if (key == keys.end()) return;
    set_target.bind(1, tenths(report.celsius)).bind(2, key->second).run();
  }
  void write(const End& report) {
    const auto key = keys.find(report.id);
    if (key == keys.end()) return;
    end_run.bind(1, report.ended_ms)
        .bind(2, report.how.how)
        .bind(3, report.how.error_code)
        .bind(4, report.how.error_text)
        .bind(5, key->second)
        .run();
    // Drops the key, so the map holds only open runs and reports that arrive after the end are
    // ignored.
    keys.erase(key);
  }

  // Declared before the statements: they are prepared on it, point back to it and are finalized
  // before it closes.
  Database db;
  Statement insert_run;
  Statement insert_sample;
  Statement insert_warning;
  Statement set_target;
  Statement end_run;
  const std::string owner = process_token();
  std::map<std::string, std::int64_t> keys;
};

RunRecorder::RunRecorder(std::string path, Warn warn)
    : path_(std::move(path)), warn_(std::move(warn)), writer_([this] { write_loop(); }) {}

RunRecorder::~RunRecorder() {
  {
    // Set under the mutex, so the writer cannot miss it between testing its condition and going to
    // sleep.
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  changed_.notify_all();
  writer_.join();
}

void RunRecorder::begin(const RunRecord& run) { push(run, false); }

void RunRecorder::sample(const std::string& id, const RecordedSample& sample) {
  push(Sample{.id = id, .sample = sample}, true);
}

void RunRecorder::warning(const std::string& id, const RecordedWarning& warning) {
  push(Warning{.id = id, .warning = warning}, false);
}

void RunRecorder::set_temperature(const std::string& id, double celsius) {
  push(Target{.id = id, .celsius = celsius}, false);
}

void RunRecorder::end(const std::string& id, std::int64_t ended_ms, const RecordedEnd& how) {
  push(End{.id = id, .ended_ms = ended_ms, .how = how}, false);
}

void RunRecorder::push(Report report, bool droppable) {
  {
    std::lock_guard lock(mutex_);
    ++reported_;
    if (droppable) {
      if (queued_samples_ >= kMaxQueuedSamples) {
        // A dropped sample is counted on both sides; otherwise written_ would stay behind
        // reported_ for good.
        ++written_;
        return;
      }
      ++queued_samples_;
    }
    queue_.push_back(std::move(report));
  }
  // The writer and flush() wait on the same condition variable, so waking just one thread could
  // wake the wrong one.
  changed_.notify_all();
}

// Must not be called from the warn callback: that runs on the writer thread, which counts its
// batch only afterwards.
void RunRecorder::flush() {
  std::unique_lock lock(mutex_);
  const std::uint64_t target = reported_;
  changed_.wait(lock, [&] { return written_ >= target; });
}

void RunRecorder::write_loop() {
  std::unique_ptr<Writer> writer;
  bool unusable = false;
  for (;;) {
    std::deque<Report> batch;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return quit_ || !queue_.empty(); });
      // An empty queue ends the wait only when quitting, so reports queued before the destructor
      // are still taken.
      if (queue_.empty()) return;
      batch.swap(queue_);
      // The limit covers waiting samples, not the batch in hand: while 4096 are being written,
      // another 4096 can queue up.
      queued_samples_ = 0;
    }
    if (!unusable) {
      try {
        if (!writer) writer = std::make_unique<Writer>(path_);
        WriteTransaction transaction(writer->db);
        for (const Report& report : batch) {
          // Picks the write() overload by the report's type. Queue order is kept, so a run's begin
          // precedes its samples.
          std::visit([&](const auto& item) { writer->write(item); }, report);
        }
        transaction.commit();
      } catch (const RecordError& error) {
        // The transaction has been rolled back while unwinding, before the connection it refers to
        // goes. The keys go too, as some may name rows that were undone.
        writer.reset();
        unusable = true;
        warn_(fmt::format("Run records are not written: {}", error.what()));
      }
    }
    {
      std::lock_guard lock(mutex_);
      // Counted for failed and discarded batches as well, so flush() does not hang on an unusable
      // database.
      written_ += batch.size();
    }
    changed_.notify_all();
  }
}

}  // namespace zelvo::kernel
