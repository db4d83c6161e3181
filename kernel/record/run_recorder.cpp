// The writer of the run records: the reports it keeps until the file can be written, its tries,
// and what it gives up.
#include "kernel/record/run_recorder.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "kernel/record/record_origin.hpp"
#include "kernel/record/record_schema.hpp"
#include "kernel/record/sqlite.hpp"

namespace zelvo::kernel {
namespace {

using Clock = std::chrono::steady_clock;

// Rounds to the nearest tenth, so 36.96 becomes 370 and 37.04 becomes 370 too. An absent
// temperature stays absent instead of turning into 0.
std::optional<std::int64_t> tenths(const std::optional<double>& celsius) {
  if (!celsius) return std::nullopt;
  return static_cast<std::int64_t>(std::lround(*celsius * 10));
}

std::optional<std::int64_t> wide(const std::optional<long>& value) {
  if (!value) return std::nullopt;
  return static_cast<std::int64_t>(*value);
}

/// The end a record gets when part of it was given up.
RecordedEnd incomplete_end(const RecordedEnd& how, const std::string& note) {
  // A run that failed with code "E5" and text "jam" yields the error text "<note>; the run ended
  // failed E5 jam". The real outcome survives only in that text, since `how` becomes "unknown" and
  // the code is left empty.
  std::string ended = how.how;
  if (!how.error_code.empty()) ended += " " + how.error_code;
  if (!how.error_text.empty()) ended += " " + how.error_text;
  return {.how = "unknown", .error_text = fmt::format("{}; the run ended {}", note, ended)};
}

}  // namespace

/// The connection and its statements, opened by the writer thread and dropped after a failure
/// that is not another program's lock.
struct Connection {
  // Opening has to come before the prepares: it creates or upgrades the schema, and insert_run
  // names the column `version` that only the second schema step adds.
  Connection(const std::string& path, int lock_wait_ms)
      : db(open_records_for_writing(path, lock_wait_ms)),
        insert_run(db.prepare(
            "INSERT OR IGNORE INTO runs(id, instrument_type, serial_number, port, front_end, "
            "caller, user, host, owner, started_ms, speed, acceleration, duration, temperature, "
            "temperature_control, version) "
            "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")),
        key_of(db.prepare("SELECT key FROM runs WHERE id = ?")),
        insert_sample(
            db.prepare("INSERT OR REPLACE INTO samples(run, t_ms, speed, temperature, remaining) "
                       "VALUES(?, ?, ?, ?, ?)")),
        insert_warning(
            db.prepare("INSERT INTO warnings(run, at_ms, code, text) VALUES(?, ?, ?, ?)")),
        set_target(db.prepare("UPDATE runs SET temperature = ? WHERE key = ?")),
        end_run(
            db.prepare("UPDATE runs SET ended_ms = ?, end_how = ?, error_code = ?, error_text = ? "
                       "WHERE key = ?")) {}

  // Stays the first member: members are initialised in declaration order and destroyed in reverse,
  // so the statements are prepared on an open database and gone before it closes.
  Database db;
  Statement insert_run;
  Statement key_of;
  Statement insert_sample;
  Statement insert_warning;
  Statement set_target;
  Statement end_run;
};

/// What the writer thread alone touches: the connection, the reports it keeps unwritten, the
/// keys of the runs written, the runs that lost part of their record.
struct RunRecorder::Writer {
  Writer(std::string at, const Timing& times) : path(std::move(at)), timing(times) {}

  /// Writes every report kept, in one transaction; on failure keeps them and throws RecordError.
  void write_kept() {
    // Opened at the first write, not when recording starts. If opening throws, `connection` stays
    // null and the next try opens again.
    if (!connection) {
      connection = std::make_unique<Connection>(path, static_cast<int>(timing.lock_wait.count()));
    }
    // Leftovers of a failed try. Keys handed out in a transaction that was not committed may
    // belong to no row, so none may reach `keys`.
    staged.clear();
    ended.clear();
    try {
      // Lives inside the try block, so it is destroyed before the handler below can drop the
      // connection it works on.
      WriteTransaction transaction(connection->db);
      for (const Report& report : kept) {
        // Report order matters: a run's start must be written before its samples, warnings and
        // end, which look up the key that start staged.
        std::visit([&](const auto& item) { write(item); }, report.item);
      }
      transaction.commit();
    } catch (const RecordError& error) {
      // Another program's lock leaves the connection sound; anything else opens it again.
      if (!error.busy()) connection.reset();
      throw;
    }
    // Merged only after the commit, and before the erasing: a run begun and ended in one
    // transaction is in `staged` alone, and would otherwise stay in `keys` for good.
    keys.merge(staged);
    for (const std::string& id : ended) {
      keys.erase(id);
      incomplete.erase(id);
    }
  }

  // Looks in `staged` too, because a run begun in the current transaction is not in `keys` yet.
  // Absent for a run that was never begun, was dropped whole or has a committed end; the write()
  // overloads then skip the report.
  std::optional<std::int64_t> key(const std::string& id) const {
    if (const auto found = staged.find(id); found != staged.end()) return found->second;
    if (const auto found = keys.find(id); found != keys.end()) return found->second;
    return std::nullopt;
  }

  // The id is unique in the table and the insert ignores a conflict, so writing the same start
  // again leaves the first row as it is.
  void write(const RunRecord& run) {
    Connection& c = *connection;
    c.insert_run.bind(1, run.id)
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
    // Read back: a commit whose outcome was not known may have written it before.
    c.key_of.bind(1, run.id);
    if (c.key_of.step()) staged[run.id] = c.key_of.integer(0);
    // SQLite refuses new bindings on a statement that was stepped and not reset, and an unfinished
    // SELECT would keep its read open.
    c.key_of.reset();
  }
  void write(const Sample& report) {
    const auto key = this->key(report.id);
    if (!key) return;
    const RecordedSample& sample = report.sample;
    // Run and t_ms form the primary key and the insert replaces: of two samples in the same
    // millisecond the later one stays, and a repeated sample adds no row.
    connection->insert_sample.bind(1, *key)
        .bind(2, sample.t_ms)
        .bind(3, wide(sample.speed))
        .bind(4, tenths(sample.temperature))
        .bind(5, wide(sample.remaining))
        .run();
  }
  void write(const Warning& report) {
    const auto key = this->key(report.id);
    if (!key) return;
    connection->insert_warning.bind(1, *key)
        .bind(2, report.warning.at_ms)
        .bind(3, report.warning.code)
        .bind(4, report.warning.text)
        .run();
  }
  void write(const Target& report) {
    const auto key = this->key(report.id);
    if (!key) return;
    // Overwrites the temperature the run was started with, so the record shows the last target
    // alone; 37.5 is stored as 375.
    connection->set_target.bind(1, tenths(report.celsius)).bind(2, *key).run();
  }
  void write(const End& report) {
    const auto key = this->key(report.id);
    if (!key) return;
    const auto lost = incomplete.find(report.id);
    const RecordedEnd how =
        lost != incomplete.end() ? incomplete_end(report.how, lost->second) : report.how;
    connection->end_run.bind(1, report.ended_ms)
        .bind(2, how.how)
        .bind(3, how.error_code)
        .bind(4, how.error_text)
        .bind(5, *key)
        .run();
    // Only remembered here. The key and the note on lost parts must outlive a failed try, which
    // writes this same end again.
    ended.push_back(report.id);
  }

  /// Drops the samples, warnings and targets reported before `oldest`, and the oldest runs whose
  /// starts are unwritten beyond kMaxUnwrittenRuns, whole; notes each run that lost part of its
  /// record with `note`.
  struct Dropped {
    // Counts everything dropped, samples and notes included. A start, three samples and a note
    // give reports 5, samples 3, notes 1.
    std::size_t reports = 0;
    std::size_t samples = 0;
    std::size_t notes = 0;
    std::size_t runs = 0;
  };
  Dropped drop(Clock::time_point oldest, const std::string& note) {
    Dropped dropped;
    std::set<std::string> gone;  // runs dropped whole
    std::size_t starts = 0;
    // Counts runs whose start is unwritten; runs already in the file do not count towards the
    // limit.
    for (const Report& report : kept) starts += std::holds_alternative<RunRecord>(report.item);
    for (const Report& report : kept) {
      // `kept` is in report order, so the oldest runs go first. With a limit of 100 and 102
      // unwritten starts, the first two are dropped with all their reports.
      if (starts <= kMaxUnwrittenRuns) break;
      if (const auto* run = std::get_if<RunRecord>(&report.item)) {
        gone.insert(run->id);
        --starts;
      }
    }
    dropped.runs = gone.size();
    // The predicate also does the counting, which works because it is applied exactly once to each
    // report.
    std::erase_if(kept, [&](const Report& report) {
      const std::string& id =
          std::visit([](const auto& item) -> const std::string& { return item.id; }, report.item);
      // Starts and ends do not age, so a run that loses samples still gets its row and its end.
      const bool aged = report.kind != Kind::start_or_end && report.reported < oldest;
      if (!gone.contains(id) && !aged) return false;
      // Keeps the first note if the run has one already. A run dropped whole needs none, as no end
      // will be written for it.
      if (aged && !gone.contains(id)) incomplete.try_emplace(id, note);
      ++dropped.reports;
      dropped.samples += report.kind == Kind::sample;
      dropped.notes += report.kind == Kind::note;
      return true;
    });
    return dropped;
  }

  const std::string path;
  const Timing timing;
  // Stored with each run, so that a program opening the file later can tell whether the writer of
  // an open run is gone.
  const std::string owner = process_token();
  std::unique_ptr<Connection> connection;
  std::deque<Report> kept;                        // taken from the queue, not yet written
  std::map<std::string, std::int64_t> keys;       // runs written and not ended: id to key
  std::map<std::string, std::int64_t> staged;     // runs written in the transaction under way
  std::vector<std::string> ended;                 // runs ended in the transaction under way
  std::map<std::string, std::string> incomplete;  // runs that lost part of their record: note
};

namespace {

std::unique_ptr<CentralShipper> shipper_for(const std::string& path,
                                            std::optional<ShipperOptions> shipping,
                                            CentralShipper::Notify notify) {
  // The shipper gets the path of the same file this recorder writes; without options there is no
  // shipper and the pointer is null.
  if (!shipping) return nullptr;
  shipping->journal = path;
  return std::make_unique<CentralShipper>(std::move(*shipping), std::move(notify));
}

}  // namespace

// Initialisation follows the order of declaration in the class, not this list. `path_` must
// precede `shipper_`, which reads it, and `writer_` must come after everything write_loop() uses,
// since the thread starts at once.
RunRecorder::RunRecorder(std::string path, Notify notify, Timing timing,
                         std::optional<ShipperOptions> shipping)
    : path_(std::move(path)),
      notify_(std::move(notify)),
      timing_(timing),
      shipper_(shipper_for(path_, std::move(shipping),
                           [this](const RecordsNotice& notice) { say(notice); })),
      writer_([this] { write_loop(); }) {}

RunRecorder::~RunRecorder() {
  {
    // Set under the mutex, so the writer cannot miss it between testing its condition and going to
    // sleep.
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  changed_.notify_all();
  // Waits for the writer's last try. Only then is the shipper drained, so that it can see the last
  // rows; the writer also calls it until it ends.
  writer_.join();
  if (shipper_) shipper_->drain(kShipOnCloseWait);
}

void RunRecorder::say(const RecordsNotice& notice) {
  if (!notify_) return;
  // A lock of its own lets the callback run one call at a time without blocking push(). The
  // callback may report to the recorder, but must not call flush() without a limit from the writer
  // thread, which would then wait for itself.
  std::lock_guard lock(notify_mutex_);
  notify_(notice);
}

void RunRecorder::begin(const RunRecord& run) { push(run, Kind::start_or_end); }

void RunRecorder::sample(const std::string& id, const RecordedSample& sample) {
  push(Sample{.id = id, .sample = sample}, Kind::sample);
}

void RunRecorder::warning(const std::string& id, const RecordedWarning& warning) {
  push(Warning{.id = id, .warning = warning}, Kind::note);
}

void RunRecorder::set_temperature(const std::string& id, double celsius) {
  push(Target{.id = id, .celsius = celsius}, Kind::note);
}

void RunRecorder::end(const std::string& id, std::int64_t ended_ms, const RecordedEnd& how) {
  push(End{.id = id, .ended_ms = ended_ms, .how = how}, Kind::start_or_end);
}

void RunRecorder::push(Item item, Kind kind) {
  {
    std::lock_guard lock(mutex_);
    ++reported_;
    // The held counts cover the queue and what the writer still keeps, so a long outage cannot
    // grow memory through samples and notes. The newest report is turned away, and counts as
    // handled at once because nothing will come of it. Starts and ends are always taken.
    if ((kind == Kind::sample && held_samples_ >= kMaxQueuedSamples) ||
        (kind == Kind::note && held_notes_ >= kMaxQueuedNotes)) {
      ++handled_;
      return;
    }
    held_samples_ += kind == Kind::sample;
    held_notes_ += kind == Kind::note;
    queue_.push_back({.item = std::move(item), .kind = kind, .reported = Clock::now()});
  }
  // Wakes all, because the writer and the callers of flush() sleep on the same condition variable.
  changed_.notify_all();
}

bool RunRecorder::flush(std::optional<std::chrono::milliseconds> limit) {
  std::unique_lock lock(mutex_);
  // Fixed on entry, so later reports do not move the goal: with 12 reported and 9 handled it waits
  // until 12 are handled. Reports given up count as handled, so true does not promise that all
  // were written.
  const std::uint64_t target = reported_;
  const auto done = [&] { return handled_ >= target; };
  if (limit) return changed_.wait_for(lock, *limit, done);
  // Without a limit, one failed try after this point ends the wait, or a file that stays locked
  // would hold the caller. With a limit, failures are waited through.
  const std::uint64_t failed = failed_tries_;
  changed_.wait(lock, [&] { return done() || failed_tries_ > failed; });
  return done();
}

void RunRecorder::handled(std::size_t count, std::size_t samples, std::size_t notes) {
  if (count == 0) return;
  {
    // Lowering the held counts is what makes room again for push(). `samples` and `notes` are
    // parts of `count`, not additions to it.
    std::lock_guard lock(mutex_);
    handled_ += count;
    held_samples_ -= samples;
    held_notes_ -= notes;
  }
  changed_.notify_all();
}

void RunRecorder::write_loop() {
  // Local to the thread, so the connection is opened, used and closed on this one thread.
  Writer writer(path_, timing_);
  std::optional<RecordsHealth> trouble;  // what was said last, while the file failed
  std::string cause;                     // the file's last error
  std::int64_t failing_since_ms = 0;     // UTC
  std::chrono::milliseconds retry = timing_.first_retry;
  Clock::time_point next_try{};
  const auto say = [&](RecordsHealth health, std::string message) {
    this->say({.health = health, .message = std::move(message)});
  };
  const auto drop = [&](Clock::time_point oldest) {
    const auto note = fmt::format(
        "not all of the run was recorded: the file could not be "
        "written from {} ({})",
        iso_utc(failing_since_ms), cause);
    const Writer::Dropped dropped = writer.drop(oldest, note);
    handled(dropped.reports, dropped.samples, dropped.notes);
    // Said once per outage: later drops find `trouble` at incomplete already and stay silent.
    if (dropped.reports != 0 && trouble != RecordsHealth::incomplete) {
      trouble = RecordsHealth::incomplete;
      say(RecordsHealth::incomplete,
          fmt::format("Run records are incomplete: the file could not be written ({}); what was "
                      "not written is given up, its runs end as unknown",
                      cause));
    }
  };
  for (;;) {
    bool quitting = false;
    {
      std::unique_lock lock(mutex_);
      if (writer.kept.empty()) {
        changed_.wait(lock, [&] { return quit_ || !queue_.empty(); });
      } else {
        // After a failure only quitting cuts the pause short; new reports wait for the next try
        // instead of hammering a file that just failed.
        changed_.wait_until(lock, next_try, [&] { return quit_; });
      }
      quitting = quit_;
      std::move(queue_.begin(), queue_.end(), std::back_inserter(writer.kept));
      queue_.clear();
    }
    if (writer.kept.empty()) {
      if (quitting) return;
      continue;
    }
    // Nothing is dropped for age while the file works. Should this empty `kept`, the write below
    // still opens a transaction and so shows whether the file is usable again.
    if (trouble) drop(Clock::now() - timing_.give_up_after);
    // Counted after the drop, which has already subtracted its own share; counting earlier would
    // subtract those reports twice.
    std::size_t samples = 0;
    std::size_t notes = 0;
    for (const Report& report : writer.kept) {
      samples += report.kind == Kind::sample;
      notes += report.kind == Kind::note;
    }
    try {
      writer.write_kept();
      const std::size_t count = writer.kept.size();
      writer.kept.clear();
      if (shipper_) shipper_->wake();
      if (trouble) {
        trouble.reset();
        say(RecordsHealth::written, "Run records are written again");
      }
      retry = timing_.first_retry;
      // Comes after `kept` is cleared and the notice is given, so a caller released from flush()
      // finds both done.
      handled(count, samples, notes);
    } catch (const RecordError& error) {
      cause = error.what();
      // The notice and the start time belong to the first failure of an outage; `cause` follows
      // the latest one.
      if (!trouble) {
        trouble = RecordsHealth::delayed;
        failing_since_ms = now_utc_ms();
        say(RecordsHealth::delayed,
            fmt::format("Run records are not written: {}; they are kept and tried again", cause));
      }
      {
        std::lock_guard lock(mutex_);
        ++failed_tries_;
      }
      changed_.notify_all();
      next_try = Clock::now() + retry;
      // With a first wait of 100 ms and a longest of 1 s, the pauses are 100, 200, 400, 800 and
      // then 1000 ms. A successful write returns to the first.
      retry = std::min(retry * 2, timing_.longest_retry);
    }
    if (quitting && !writer.kept.empty()) {
      // The last try failed: everything is given up, whatever its age, and said once.
      trouble = RecordsHealth::incomplete;
      // No report time reaches the maximum, so every sample and note left counts as aged.
      // `trouble` was set beforehand to keep drop() from giving its own message besides the one
      // below.
      drop(Clock::time_point::max());
      handled(writer.kept.size(), 0, 0);  // starts and ends alone are left
      writer.kept.clear();
      say(RecordsHealth::incomplete,
          fmt::format("Run records are lost: what was not written when recording ended ({})",
                      cause));
    }
    // One try is all that quitting allows. The round that saw `quit_` took the whole queue under
    // the same lock, so what was reported before is in it.
    if (quitting) return;
  }
}

}  // namespace zelvo::kernel
