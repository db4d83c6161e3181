// The schema of the run records, its upgrades, and runs left open by programs that died.
#include "kernel/record/record_schema.hpp"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "kernel/record/record_origin.hpp"

namespace zelvo::kernel {
namespace {

// Step k brings a database of version k to version k + 1. A new version appends a step.
constexpr std::array<std::string_view, kRecordSchemaVersion> upgrades{
    R"sql(
CREATE TABLE runs(
  key INTEGER PRIMARY KEY,
  id TEXT NOT NULL UNIQUE,
  instrument_type TEXT NOT NULL,
  serial_number TEXT NOT NULL,
  port TEXT NOT NULL,
  front_end TEXT NOT NULL,
  caller TEXT NOT NULL,
  user TEXT NOT NULL,
  host TEXT NOT NULL,
  owner TEXT NOT NULL,
  started_ms INTEGER NOT NULL,
  ended_ms INTEGER,
  speed INTEGER,
  acceleration INTEGER,
  duration INTEGER,
  temperature INTEGER,
  temperature_control INTEGER NOT NULL,
  end_how TEXT,
  error_code TEXT,
  error_text TEXT);
CREATE INDEX runs_by_start ON runs(started_ms);
CREATE INDEX runs_open ON runs(end_how) WHERE end_how IS NULL;
CREATE TABLE warnings(
  run INTEGER NOT NULL REFERENCES runs(key) ON DELETE CASCADE,
  at_ms INTEGER NOT NULL,
  code TEXT NOT NULL,
  text TEXT NOT NULL);
CREATE INDEX warnings_by_run ON warnings(run);
CREATE TABLE samples(
  run INTEGER NOT NULL,
  t_ms INTEGER NOT NULL,
  speed INTEGER,
  temperature INTEGER,
  remaining INTEGER,
  PRIMARY KEY(run, t_ms)) WITHOUT ROWID;
)sql",
    R"sql(
ALTER TABLE runs ADD COLUMN version TEXT NOT NULL DEFAULT '';
)sql",
    R"sql(
CREATE TABLE shipping(
  run INTEGER PRIMARY KEY REFERENCES runs(key) ON DELETE CASCADE,
  start_shipped INTEGER NOT NULL DEFAULT 0,
  samples_to_ms INTEGER,
  warnings_to_rowid INTEGER,
  end_shipped INTEGER NOT NULL DEFAULT 0);
CREATE INDEX shipping_pending ON shipping(run) WHERE end_shipped = 0;
INSERT INTO shipping(run) SELECT key FROM runs;
-- A pruned run's row may be left (prune does not know this table): a new run that takes its key
-- starts afresh.
CREATE TRIGGER runs_to_ship AFTER INSERT ON runs BEGIN
  DELETE FROM shipping WHERE run = NEW.key;
  INSERT INTO shipping(run) VALUES (NEW.key);
END;
)sql"};

void upgrade(Database& db) {
  if (db.integer("PRAGMA user_version") == kRecordSchemaVersion) return;
  WriteTransaction transaction(db);
  // Read again under the write lock: another program may have upgraded it meanwhile.
  const auto version = db.integer("PRAGMA user_version");
  if (version > kRecordSchemaVersion) {
    throw RecordError(
        fmt::format("{0}: run records of a newer version ({1}; this program knows {2})", db.path(),
                    version, kRecordSchemaVersion));
  }
  for (auto step = version; step < kRecordSchemaVersion; ++step) {
    db.execute(upgrades[static_cast<std::size_t>(step)]);
  }
  db.execute(fmt::format("PRAGMA user_version = {}", kRecordSchemaVersion));
  transaction.commit();
}

}  // namespace

void mark_dead_runs(Database& db) {
  std::vector<std::int64_t> dead;
  {
    Statement open = db.prepare("SELECT key, host, owner FROM runs WHERE end_how IS NULL");
    while (open.step()) {
      if (left_by_a_program_gone(open.text(1), open.text(2))) dead.push_back(open.integer(0));
    }
  }
  if (dead.empty()) return;
  WriteTransaction transaction(db);
  Statement mark = db.prepare(
      "UPDATE runs SET end_how = 'unknown', ended_ms = started_ms + "
      "coalesce((SELECT max(t_ms) FROM samples WHERE run = key), 0) "
      "WHERE key = ? AND end_how IS NULL");
  for (const std::int64_t key : dead) mark.bind(1, key).run();
  transaction.commit();
}

Database open_records_for_writing(const std::string& path, int busy_ms) {
  if (path.empty()) throw RecordError("no folder for run records: HOME is not set");
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  std::error_code failure;
  if (!parent.empty()) std::filesystem::create_directories(parent, failure);
  if (failure) throw RecordError(fmt::format("{0}: {1}", parent.string(), failure.message()));
  Database db(path, Database::Mode::read_write, busy_ms);
  // Switching a new file to WAL takes it whole, and SQLite does not wait for another program
  // doing the same: the set-up is tried again until the busy time is over.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(busy_ms);
  for (;;) {
    try {
      db.execute("PRAGMA journal_mode = WAL");
      db.execute("PRAGMA synchronous = NORMAL");
      db.execute("PRAGMA foreign_keys = ON");
      upgrade(db);
      mark_dead_runs(db);
      return db;
    } catch (const RecordError& error) {
      if (!error.busy() || std::chrono::steady_clock::now() >= deadline) throw;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

Database open_records_for_reading(const std::string& path, RecordAccess access) {
  std::error_code failure;
  // Checked first: SQLite would open a missing file as an empty database.
  if (path.empty() || !std::filesystem::is_regular_file(path, failure)) {
    throw RecordError(fmt::format("no run records at {}", path.empty() ? "(no path)" : path));
  }
  Database db(path,
              access == RecordAccess::read ? Database::Mode::read_only
                                           : Database::Mode::read_write_existing,
              kRecordBusyMs);
  // A file of another program, or an empty one, has neither the version nor the tables.
  const auto version = db.integer("PRAGMA user_version");
  const auto tables = db.integer(
      "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('runs', 'warnings', "
      "'samples')");
  if (version < 1 || tables != 3) {
    throw RecordError(fmt::format("{}: holds no run records", path));
  }
  if (access == RecordAccess::prune) {
    // Deleting runs from a schema this program does not know could leave parts of them behind.
    if (version > kRecordSchemaVersion) {
      throw RecordError(
          fmt::format("{0}: run records of a newer version ({1}; this program knows {2})", path,
                      version, kRecordSchemaVersion));
    }
    mark_dead_runs(db);
  }
  // Long lists and day-long runs are read through the page cache without a call per page.
  db.execute("PRAGMA mmap_size = 268435456");
  return db;
}

bool left_by_a_program_gone(std::string_view host, std::string_view owner) {
  return host == host_name() && !process_alive(owner);
}

}  // namespace zelvo::kernel
