// Reading and pruning the run records.
#include "kernel/record/record_reader.hpp"

#include <fmt/format.h>

#include "kernel/record/record_schema.hpp"
#include "kernel/record/sqlite.hpp"

namespace zelvo::kernel {
namespace {

// The schema version that added the instrument's version.
constexpr std::int64_t kVersionColumnSince = 2;

// Column positions are a contract with stored_run(), mark_if_left() and the callers that take the
// key from column 0. An older file gets '' in the place of version, which keeps owner at 20 and
// the last sample's time at 21. That last column is NULL for a run with an end, and 0 for an open
// run without samples.
std::string run_columns(Database& db) {
  const bool has_version = db.integer("PRAGMA user_version") >= kVersionColumnSince;
  return fmt::format(
      "SELECT key, id, instrument_type, serial_number, port, front_end, caller, user, host, "
      "started_ms, ended_ms, speed, acceleration, duration, temperature, temperature_control, "
      "coalesce(end_how, ''), coalesce(error_code, ''), coalesce(error_text, ''), {}, owner, "
      "CASE WHEN end_how IS NULL THEN "
      "coalesce((SELECT max(t_ms) FROM samples WHERE samples.run = runs.key), 0) END FROM runs",
      has_version ? "version" : "''");
}

/// The run as the row holds it.
RunRecord stored_run(const Statement& row) {
  return {.id = row.text(1),
          .instrument_type = row.text(2),
          .serial_number = row.text(3),
          .version = row.text(19),
          .port = row.text(4),
          .front_end = row.text(5),
          .caller = row.text(6),
          .user = row.text(7),
          .host = row.text(8),
          .started_ms = row.integer(9),
          .ended_ms = row.optional_integer(10),
          .set = {.speed = stored_long(row.optional_integer(11)),
                  .acceleration = stored_long(row.optional_integer(12)),
                  .duration = stored_long(row.optional_integer(13)),
                  .temperature = stored_celsius(row.optional_integer(14)),
                  .temperature_control = row.integer(15) != 0},
          .end = {.how = row.text(16), .error_code = row.text(17), .error_text = row.text(18)}};
}

/// `run` as the next writer will mark it when its program is gone: unknown, ended at its last
/// sample. The file itself is left as it is.
void mark_if_left(RunRecord& run, const Statement& row) {
  // Column 21 is read only past this check, where the run has no end. A start of 1000000 and a
  // last sample at 4500 give an end of 1004500; without samples the run ends at its start.
  if (!run.end.how.empty() || !left_by_a_program_gone(run.host, row.text(20))) return;
  run.end.how = "unknown";
  run.ended_ms = run.started_ms + row.integer(21);
}

RunRecord run_of(const Statement& row) {
  RunRecord run = stored_run(row);
  mark_if_left(run, row);
  return run;
}

}  // namespace

// The order of the members matters: run_columns_ is built by asking the database that db_ has just
// opened.
RecordReader::RecordReader(const std::string& path, RecordAccess access)
    : db_(std::make_unique<Database>(open_records_for_reading(path, access))),
      run_columns_(run_columns(*db_)) {}

// Defined here because the header only declares Database, and unique_ptr needs the full type to
// delete it.
RecordReader::~RecordReader() = default;

std::vector<RunRecord> RecordReader::select(const RunFilter& filter,
                                            std::vector<std::int64_t>* keys) {
  std::string sql(run_columns_);
  // A NULL parameter switches its condition off, so one statement serves any mix of filters. The
  // start of the time range is included, its end is not. The id settles the order of runs started
  // in the same millisecond.
  sql +=
      " WHERE (?1 IS NULL OR serial_number = ?1) AND (?2 IS NULL OR front_end = ?2)"
      " AND (?3 IS NULL OR started_ms >= ?3) AND (?4 IS NULL OR started_ms < ?4)"
      " AND (?6 IS NULL OR host = ?6) ORDER BY started_ms DESC, id DESC LIMIT ?5";
  Statement query = db_->prepare(sql);
  // Parameters go by number, not by their place in the text; a LIMIT of -1 means no limit in
  // SQLite.
  query.bind(1, filter.serial_number)
      .bind(2, filter.front_end)
      .bind(3, filter.since_ms)
      .bind(4, filter.until_ms)
      .bind(5, filter.limit ? static_cast<std::int64_t>(*filter.limit) : std::int64_t{-1})
      .bind(6, filter.host);
  std::vector<RunRecord> runs;
  while (query.step()) {
    runs.push_back(run_of(query));
    // Pushed together with the run, so keys[i] belongs to runs[i], as read() expects.
    if (keys != nullptr) keys->push_back(query.integer(0));
  }
  return runs;
}

std::vector<RunRecord> RecordReader::list(const RunFilter& filter) {
  return select(filter, nullptr);
}

std::vector<RunRecord> RecordReader::read(const RunFilter& filter) {
  std::vector<std::int64_t> keys;
  std::vector<RunRecord> runs = select(filter, &keys);
  // Two more queries per run: 50 runs take 101 statements, which list() avoids.
  for (std::size_t i = 0; i < runs.size(); ++i) add_details(runs[i], keys[i]);
  return runs;
}

// Finds by prefix as a range: "ab" matches from "ab" up to, but without, "ab~". This relies on ids
// made of characters that sort before '~', as ASCII letters, digits and hyphens do. Two rows are
// enough to tell whether the prefix is ambiguous.
std::optional<RunRecord> RecordReader::find(std::string_view id) {
  Statement query =
      db_->prepare(run_columns_ + " WHERE id >= ?1 AND id < ?1 || '~' ORDER BY id LIMIT 2");
  query.bind(1, id);
  if (id.empty() || !query.step()) return std::nullopt;
  // Key and run are taken before the second step(), which moves the query off this row.
  const std::int64_t key = query.integer(0);
  RunRecord run = run_of(query);
  // A full id wins even when longer ids begin with it, since the order puts it first.
  if (query.step() && run.id != id) {
    throw RecordError(fmt::format("several runs begin with {}: give more of the id", id));
  }
  add_details(run, key);
  return run;
}

// Appends to the run's lists, so it must be called once per run.
void RecordReader::add_details(RunRecord& run, std::int64_t key) {
  Statement warnings =
      db_->prepare("SELECT at_ms, code, text FROM warnings WHERE run = ? ORDER BY at_ms, rowid");
  warnings.bind(1, key);
  while (warnings.step()) {
    run.warnings.push_back(
        {.at_ms = warnings.integer(0), .code = warnings.text(1), .text = warnings.text(2)});
  }
  Statement samples = db_->prepare(
      "SELECT t_ms, speed, temperature, remaining FROM samples WHERE run = ? ORDER BY t_ms");
  samples.bind(1, key);
  while (samples.step()) {
    run.samples.push_back({.t_ms = samples.integer(0),
                           .speed = stored_long(samples.optional_integer(1)),
                           .temperature = stored_celsius(samples.optional_integer(2)),
                           .remaining = stored_long(samples.optional_integer(3))});
  }
}

std::size_t RecordReader::prune(std::int64_t before_ms) {
  WriteTransaction transaction(*db_);
  constexpr std::string_view old_runs =
      "(SELECT key FROM runs WHERE end_how IS NOT NULL AND started_ms < ?)";
  // Samples and warnings go first, because their deletion finds the old runs through the runs
  // table. Runs without a stored end stay, however old.
  for (const std::string_view table : {"samples", "warnings"}) {
    Statement remove =
        db_->prepare(fmt::format("DELETE FROM {0} WHERE run IN {1}", table, old_runs));
    remove.bind(1, before_ms).run();
  }
  Statement remove = db_->prepare("DELETE FROM runs WHERE end_how IS NOT NULL AND started_ms < ?");
  remove.bind(1, before_ms).run();
  // Read straight after the delete from runs, so that it counts runs and not samples or warnings.
  const auto removed = static_cast<std::size_t>(db_->changes());
  transaction.commit();
  return removed;
}

}  // namespace zelvo::kernel
