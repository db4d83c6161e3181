// The run records' database file: its schema, kept by version (PRAGMA user_version) and
// upgraded step by step from any older version, and the marking of runs whose program died.
//
// Several programs may use one file at once: it is kept in WAL mode, and each connection waits
// up to kRecordBusyMs for another's write. Samples take a compact table (integers, relative
// milliseconds, no row id).
//
// Thread safety: as Database (one thread per connection).
#pragma once

#include <string>

#include "kernel/record/sqlite.hpp"

namespace zelvo::kernel {

/// The schema version this program writes.
inline constexpr int kRecordSchemaVersion = 2;
/// How long a connection waits for another program's write, ms.
inline constexpr int kRecordBusyMs = 5000;

/// Opens the records at `path` for writing: creates its folder and file, turns on WAL, creates
/// or upgrades the schema and marks the open runs of programs that are gone as unknown. Waits up
/// to `busy_ms` for another program's lock, at each step. Throws RecordError (also for a schema
/// newer than this program's).
Database open_records_for_writing(const std::string& path, int busy_ms = kRecordBusyMs);

/// Opens the records at `path` for reading. Open runs of programs that are gone are marked
/// unknown first when the file can be written. Throws RecordError when there is no such file or
/// it holds no run records.
Database open_records_for_reading(const std::string& path);

}  // namespace zelvo::kernel
