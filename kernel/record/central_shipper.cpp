// The shipper of the run records: what it reads from the journal, how it sends a batch to the
// central database and marks it shipped, and how it says its faults.
#include "kernel/record/central_shipper.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "kernel/record/central_schema.hpp"
#include "kernel/record/postgres.hpp"
#include "kernel/record/record_origin.hpp"
#include "kernel/record/record_schema.hpp"
#include "kernel/record/sqlite.hpp"

namespace zelvo::kernel {
namespace {

using Clock = std::chrono::steady_clock;

/// A PostgreSQL array literal of numbers ("{1,NULL,3}"), sent as one bound parameter.
std::string number_array(const std::vector<std::optional<std::int64_t>>& values) {
  std::string literal = "{";
  for (const auto& value : values) {
    if (literal.size() > 1) literal += ',';
    literal += value ? std::to_string(*value) : std::string("NULL");
  }
  return literal + "}";
}

/// A PostgreSQL array literal of texts, each quoted with its quotes and backslashes escaped.
std::string text_array(const std::vector<std::string>& values) {
  std::string literal = "{";
  for (const std::string& value : values) {
    if (literal.size() > 1) literal += ',';
    literal += '"';
    for (const char c : value) {
      if (c == '"' || c == '\\') literal += '\\';
      literal += c;
    }
    literal += '"';
  }
  return literal + "}";
}

pg::Parameter number(const std::optional<std::int64_t>& value) {
  if (!value) return std::nullopt;
  return std::to_string(*value);
}

/// The SQLSTATE of a statement the role may not make (the guard of a run's end among them).
constexpr std::string_view kInsufficientPrivilege = "42501";

/// shipping.end_shipped: not yet, shipped, refused by the database (not tried again).
constexpr std::int64_t kNotShipped = 0;
constexpr std::int64_t kEndShipped = 1;
constexpr std::int64_t kEndRefused = 2;

constexpr std::string_view insert_run =
    "INSERT INTO zelvo_runs.runs(id, instrument_type, serial_number, port, front_end, caller, "
    "\"user\", host, owner, version, started_ms, speed, acceleration, duration, temperature, "
    "temperature_control, shipped_by_host, shipped_by_program) "
    "VALUES($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18) "
    "ON CONFLICT DO NOTHING";
constexpr std::string_view insert_samples =
    "INSERT INTO zelvo_runs.samples(run_id, t_ms, speed, temperature, remaining) "
    "SELECT $1, * FROM unnest($2::bigint[], $3::bigint[], $4::bigint[], $5::bigint[]) "
    "ON CONFLICT DO NOTHING";
constexpr std::string_view insert_warnings =
    "INSERT INTO zelvo_runs.warnings(run_id, ordinal, at_ms, code, text) "
    "SELECT $1, * FROM unnest($2::bigint[], $3::bigint[], $4::text[], $5::text[]) "
    "ON CONFLICT DO NOTHING";
constexpr std::string_view end_run =
    "UPDATE zelvo_runs.runs SET ended_ms = $2, end_how = $3, error_code = $4, error_text = $5 "
    "WHERE id = $1 AND end_how IS NULL";

}  // namespace

/// What the shipper's thread alone touches: its journal connection, its central connection,
/// and what it has said.
struct CentralShipper::Worker {
  /// Why shipping fails, as far as saying it once is concerned.
  enum class Cause { unreachable, schema, refused, journal };

  /// A run of the journal not shipped whole, and what of it was shipped.
  struct Pending {
    std::int64_t key = 0;
    std::string id{};
    bool start_shipped = false;
    std::optional<std::int64_t> samples_to_ms{};
    std::optional<std::int64_t> warnings_to_rowid{};
  };

  /// One run's part of a batch, and what the journal says of it once the batch is shipped.
  struct RunPart {
    std::int64_t key = 0;
    std::string id{};
    bool start = false;  ///< its start is in this batch
    std::optional<std::int64_t> samples_to_ms{};
    std::optional<std::int64_t> warnings_to_rowid{};
    std::vector<pg::Parameter> start_values{};
    std::vector<std::optional<std::int64_t>> t_ms{}, speed{}, temperature{}, remaining{};
    std::vector<std::optional<std::int64_t>> ordinal{}, at_ms{};
    std::vector<std::string> code{}, text{};
    std::vector<pg::Parameter> end_values{};   ///< empty: its end is not in this batch
    std::optional<std::string> end_refused{};  ///< why the database refused its end
  };

  struct Journal {
    explicit Journal(const std::string& path)
        : db(open_records_for_writing(path)),
          pending(
              db.prepare("SELECT r.key, r.id, r.host, r.owner, s.start_shipped, s.samples_to_ms, "
                         "s.warnings_to_rowid FROM shipping s "
                         "JOIN runs r ON r.key = s.run WHERE s.end_shipped = 0 ORDER BY r.key")),
          run(db.prepare(
              "SELECT instrument_type, serial_number, port, front_end, caller, user, host, owner, "
              "version, started_ms, speed, acceleration, duration, temperature, "
              "temperature_control, ended_ms, end_how, error_code, error_text FROM runs "
              "WHERE key = ?")),
          samples(db.prepare(
              "SELECT t_ms, speed, temperature, remaining FROM samples WHERE run = ? AND t_ms > ? "
              "ORDER BY t_ms LIMIT ?")),
          warnings(db.prepare(
              "SELECT row, ordinal, at_ms, code, text FROM (SELECT rowid AS row, row_number() "
              "OVER (ORDER BY rowid) - 1 AS ordinal, at_ms, code, text FROM warnings "
              "WHERE run = ?) WHERE row > ? ORDER BY row")),
          mark(db.prepare(
              "UPDATE shipping SET start_shipped = 1, samples_to_ms = ?, warnings_to_rowid = ?, "
              "end_shipped = ? WHERE run = ?")) {}
    Database db;
    Statement pending;
    Statement run;
    Statement samples;
    Statement warnings;
    Statement mark;
  };

  /// A central database without the schema this program ships into.
  struct SchemaError : pg::CentralError {
    using pg::CentralError::CentralError;
  };

  Worker(const Options& given, const Notify& told) : options(given), notify(told) {}

  /// Ships everything of its runs, batch after batch. Returns whether all was shipped; on a
  /// failure drops the connection concerned and says why (once per cause).
  bool ship_all(bool look_for_the_dead) {
    try {
      if (!journal) journal = std::make_unique<Journal>(options.journal);
      if (look_for_the_dead) mark_dead_runs(journal->db);
    } catch (const RecordError& error) {
      journal.reset();
      return failed(Cause::journal, error.what());
    }
    try {
      if (!central) connect();
      for (;;) {
        std::vector<RunPart> batch = read_batch();
        if (batch.empty()) break;
        send(batch);
        if (options.after_central_commit) options.after_central_commit();
        mark(batch);
        say_refused(batch);
      }
    } catch (const SchemaError& error) {
      central.reset();
      return failed(Cause::schema, error.what());
    } catch (const pg::CentralError& error) {
      central.reset();
      const std::string& state = error.sqlstate();
      const bool refused = state.starts_with("28") || state == kInsufficientPrivilege;
      return failed(refused ? Cause::refused : Cause::unreachable, error.what());
    } catch (const RecordError& error) {
      journal.reset();
      return failed(Cause::journal, error.what());
    }
    if (said) {
      said.reset();
      say(RecordsHealth::written,
          fmt::format("Run records are shipped to the central database {} again", name));
    }
    return true;
  }

  void connect() {
    pg::Connection connection(options.central, {.connect_timeout = std::chrono::seconds{5},
                                                .statement_timeout = std::chrono::seconds{20},
                                                .application_name = "zelvo shipper"});
    // A failure to read the version is the connection's; a version that does not fit, the
    // schema's.
    if (central_version(connection) != kCentralSchemaVersion) {
      try {
        check_central_version(connection);
      } catch (const pg::CentralError& error) {
        throw SchemaError(error.what());
      }
    }
    central = std::make_unique<pg::Connection>(std::move(connection));
  }

  bool failed(Cause cause, const std::string& error) {
    if (said != cause) {
      said = cause;
      say(RecordsHealth::delayed,
          cause == Cause::schema
              ? fmt::format("Run records are not shipped: {}; they stay in the local journal",
                            error)
              : fmt::format("Run records are not shipped to the central database {}: {}; they "
                            "stay in the local journal and are shipped once it works again",
                            name, error));
    }
    return false;
  }

  void say(RecordsHealth health, std::string message) {
    if (notify) {
      notify({.health = health, .message = std::move(message), .store = RecordsStore::central});
    }
  }

  /// Whether this shipper ships the run written by `owner` on `host`.
  bool ships(const std::string& run_host, const std::string& owner) {
    if (owner == token) return true;
    const auto [found, added] = gone.try_emplace(owner, false);
    if (added) found->second = left_by_a_program_gone(run_host, owner);
    return found->second;
  }

  /// Reads what is not shipped of its runs, in one read transaction of the journal.
  std::vector<RunPart> read_batch() {
    Journal& j = *journal;
    std::vector<RunPart> batch;
    gone.clear();
    j.db.execute("BEGIN");
    try {
      std::size_t room = options.batch_samples;
      std::vector<Pending> pending;
      while (j.pending.step()) {
        if (!ships(j.pending.text(2), j.pending.text(3))) continue;
        pending.push_back({.key = j.pending.integer(0),
                           .id = j.pending.text(1),
                           .start_shipped = j.pending.integer(4) != 0,
                           .samples_to_ms = j.pending.optional_integer(5),
                           .warnings_to_rowid = j.pending.optional_integer(6)});
      }
      j.pending.reset();
      for (const Pending& run : pending) {
        if (room == 0) break;
        RunPart part = read_run(run, room);
        const bool nothing =
            !part.start && part.t_ms.empty() && part.ordinal.empty() && part.end_values.empty();
        if (!nothing) batch.push_back(std::move(part));
      }
      j.db.execute("COMMIT");
    } catch (...) {
      j.db.execute("ROLLBACK");
      throw;
    }
    return batch;
  }

  /// Reads what is not shipped of `run`, at most `room` samples, and takes them from `room`.
  RunPart read_run(const Pending& run, std::size_t& room) {
    Journal& j = *journal;
    const std::int64_t key = run.key;
    const std::string& id = run.id;
    RunPart part{.key = key,
                 .id = id,
                 .start = !run.start_shipped,
                 .samples_to_ms = run.samples_to_ms,
                 .warnings_to_rowid = run.warnings_to_rowid};
    // The run's row first: a sample committed before its end is then read below.
    j.run.bind(1, key);
    if (!j.run.step()) {
      j.run.reset();
      return part;
    }
    if (part.start) {
      part.start_values = {id,
                           j.run.text(0),
                           j.run.text(1),
                           j.run.text(2),
                           j.run.text(3),
                           j.run.text(4),
                           j.run.text(5),
                           j.run.text(6),
                           j.run.text(7),
                           j.run.text(8),
                           number(j.run.integer(9)),
                           number(j.run.optional_integer(10)),
                           number(j.run.optional_integer(11)),
                           number(j.run.optional_integer(12)),
                           number(j.run.optional_integer(13)),
                           number(j.run.integer(14)),
                           host,
                           program};
    }
    std::vector<pg::Parameter> end;
    if (!j.run.is_null(16)) {
      end = {id, number(j.run.optional_integer(15)), j.run.text(16), j.run.text(17),
             j.run.text(18)};
    }
    j.run.reset();

    j.samples.bind(1, key)
        .bind(2, run.samples_to_ms.value_or(std::numeric_limits<std::int64_t>::min()))
        .bind(3, static_cast<std::int64_t>(room));
    while (j.samples.step()) {
      part.t_ms.push_back(j.samples.integer(0));
      part.speed.push_back(j.samples.optional_integer(1));
      part.temperature.push_back(j.samples.optional_integer(2));
      part.remaining.push_back(j.samples.optional_integer(3));
    }
    j.samples.reset();
    const bool all_samples = part.t_ms.size() < room;
    room -= part.t_ms.size();
    if (!part.t_ms.empty()) part.samples_to_ms = part.t_ms.back();

    j.warnings.bind(1, key).bind(2, run.warnings_to_rowid.value_or(0));
    while (j.warnings.step()) {
      part.warnings_to_rowid = j.warnings.integer(0);
      part.ordinal.push_back(j.warnings.integer(1));
      part.at_ms.push_back(j.warnings.integer(2));
      part.code.push_back(j.warnings.text(3));
      part.text.push_back(j.warnings.text(4));
    }
    j.warnings.reset();
    if (all_samples) part.end_values = std::move(end);
    return part;
  }

  /// Sends `batch` in one central transaction. The end of a run that another role shipped is
  /// refused by the database (only the role that shipped a run completes it): that end alone is
  /// left out, noted in the part.
  void send(std::vector<RunPart>& batch) {
    pg::Connection& c = *central;
    pg::Transaction transaction(c);
    for (RunPart& part : batch) {
      if (part.start) c.execute(insert_run, part.start_values);
      if (!part.t_ms.empty()) {
        c.execute(insert_samples, {part.id, number_array(part.t_ms), number_array(part.speed),
                                   number_array(part.temperature), number_array(part.remaining)});
      }
      if (!part.ordinal.empty()) {
        c.execute(insert_warnings, {part.id, number_array(part.ordinal), number_array(part.at_ms),
                                    text_array(part.code), text_array(part.text)});
      }
      if (part.end_values.empty()) continue;
      c.execute("SAVEPOINT run_end");
      try {
        c.execute(end_run, part.end_values);
      } catch (const pg::CentralError& error) {
        if (error.sqlstate() != kInsufficientPrivilege) throw;
        c.execute("ROLLBACK TO SAVEPOINT run_end");
        part.end_refused = error.what();
      }
      c.execute("RELEASE SAVEPOINT run_end");
    }
    transaction.commit();
  }

  /// Says once for each run whose end the database refused that its central record stays
  /// without it.
  void say_refused(const std::vector<RunPart>& batch) {
    for (const RunPart& part : batch) {
      if (!part.end_refused) continue;
      say(RecordsHealth::incomplete,
          fmt::format("The end of run {} is not shipped to the central database {}: {}; the local "
                      "journal keeps it",
                      part.id, name, *part.end_refused));
    }
  }

  /// Marks `batch` shipped in the journal.
  void mark(const std::vector<RunPart>& batch) {
    Journal& j = *journal;
    WriteTransaction transaction(j.db);
    for (const RunPart& part : batch) {
      j.mark.bind(1, part.samples_to_ms)
          .bind(2, part.warnings_to_rowid)
          .bind(3, part.end_values.empty() ? kNotShipped
                   : part.end_refused      ? kEndRefused
                                           : kEndShipped)
          .bind(4, part.key)
          .run();
    }
    transaction.commit();
  }

  const Options& options;
  const Notify& notify;
  const std::string name = pg::safe_name(options.central);
  const std::string token = process_token();
  const std::string host = host_name();
  const std::string program = program_name();
  std::unique_ptr<Journal> journal;
  std::unique_ptr<pg::Connection> central;
  std::map<std::string, bool> gone;  // owners seen in this look: whether their program is gone
  std::optional<Cause> said;         // the cause said last, while shipping fails
};

CentralShipper::CentralShipper(Options options, Notify notify)
    : options_((pg::check_conninfo(options.central), std::move(options))),
      notify_(std::move(notify)),
      thread_([this] { ship_loop(); }) {}

CentralShipper::~CentralShipper() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void CentralShipper::wake() {
  {
    std::lock_guard lock(mutex_);
    ++wakes_;
  }
  changed_.notify_all();
}

bool CentralShipper::drain(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  const std::uint64_t target = ++wakes_;
  changed_.notify_all();
  return changed_.wait_for(lock, limit, [&] { return shipped_up_to_ >= target; });
}

void CentralShipper::ship_loop() {
  Worker worker(options_, notify_);
  const Timing& timing = options_.timing;
  std::chrono::milliseconds retry = timing.first_retry;
  bool failing = false;
  Clock::time_point next_look = Clock::now();
  Clock::time_point next_poll = Clock::now();
  std::unique_lock lock(mutex_);
  std::uint64_t seen = 0;
  for (;;) {
    // While failing, a wake waits for the next try: a commit per sample would not hammer it.
    changed_.wait_until(lock, next_look, [&] { return quit_ || (!failing && wakes_ > seen); });
    if (quit_) return;
    seen = wakes_;
    const bool poll = Clock::now() >= next_poll;
    lock.unlock();
    const bool clean = worker.ship_all(poll);
    const auto now = Clock::now();
    if (poll) next_poll = now + timing.poll;
    lock.lock();
    if (clean) {
      failing = false;
      retry = timing.first_retry;
      shipped_up_to_ = std::max(shipped_up_to_, seen);
      next_look = next_poll;
    } else {
      failing = true;
      next_look = now + retry;
      retry = std::min(retry * 2, timing.longest_retry);
    }
    changed_.notify_all();
  }
}

}  // namespace zelvo::kernel
