// The run records' database file: its schema, kept by version (PRAGMA user_version) and
// upgraded step by step from any older version by a writer, and the marking of runs whose
// program died. Readers never create, upgrade or convert a file: they open what is there.
//
// Several programs may use one file at once: it is kept in WAL mode, and each connection waits
// up to kRecordBusyMs for another's write. Samples take a compact table (integers, relative
// milliseconds, no row id).
//
// What was shipped to a central database (central_shipper.hpp) is kept per run in the table
// shipping: its start, its samples up to t_ms, its warnings up to their rowid, its end (0 not
// yet, 1 shipped, 2 refused by the central database, which is not tried again). Every
// run has a row from its insert on (a trigger); an older program reads such a file as before,
// since readers ignore tables they do not know.
//
// Thread safety: as Database (one thread per connection).
#pragma once

#include <string>
#include <string_view>

#include "kernel/record/sqlite.hpp"

namespace zelvo::kernel {

/// The schema version this program writes.
inline constexpr int kRecordSchemaVersion = 3;
/// How long a connection waits for another program's write, ms.
inline constexpr int kRecordBusyMs = 5000;

/// Opens the records at `path` for writing: creates its folder and file, turns on WAL, creates
/// or upgrades the schema and marks the open runs of programs that are gone as unknown. Waits up
/// to `busy_ms` for another program's lock, at each step. Throws RecordError (also for a schema
/// newer than this program's).
Database open_records_for_writing(const std::string& path, int busy_ms = kRecordBusyMs);

/// What a reader of the records may do to the file.
enum class RecordAccess {
  /// Read only (SQLITE_OPEN_READONLY): the file stays as it is, byte for byte. SQLite reads a
  /// WAL file through its -shm and -wal beside it; when no program has the file open it makes
  /// them (empty), or reads without them in a folder it cannot write.
  read,
  /// Read and delete runs: the file is opened for writing but never created, upgraded or
  /// switched to WAL; open runs of programs that are gone are marked unknown.
  prune,
};

/// Opens the records at `path` for a reader. Throws RecordError, with the reason, when there is
/// no such file, when it is not an SQLite database, or holds no run records (an empty file, a
/// database of another program); for `prune` also when its records are of a newer version than
/// this program's. A file of an older version is read as it is.
Database open_records_for_reading(const std::string& path, RecordAccess access);

/// Marks the open runs of this machine whose program is gone as unknown; they end at their last
/// sample. Throws RecordError.
void mark_dead_runs(Database& db);

/// Whether an open run, written by the process of `owner` (process_token()) on `host`, was left
/// by a program that is gone: it ran on this machine and no longer runs.
bool left_by_a_program_gone(std::string_view host, std::string_view owner);

}  // namespace zelvo::kernel
