// RunRecords: what the programs that show the run records (zelvo_runs, the Python module) read
// them through, whichever store holds them: a PC's local journal (SQLite, RecordReader) or the
// lab's central database (PostgreSQL, CentralReader). Both give the same records for the same
// runs, in the same order; open_run_records() picks the store by the form of its name.
//
// Errors: RecordError (a local file) or pg::CentralError (a central database), both
// std::runtime_error with a message fit for the user.
// Thread safety: one reader belongs to one thread at a time; several readers (and the writers
// and shippers of running programs) may use one store at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/record/record_schema.hpp"
#include "kernel/record/run_record.hpp"

namespace zelvo::kernel {

/// Which runs to list; an absent field does not filter.
struct RunFilter {
  std::optional<std::string> serial_number{};
  std::optional<std::string> front_end{};
  std::optional<std::string> host{};       ///< the PC that ran it
  std::optional<std::int64_t> since_ms{};  ///< started at or after (UTC ms)
  std::optional<std::int64_t> until_ms{};  ///< started before (UTC ms)
  std::optional<std::size_t> limit{};      ///< at most this many, the newest
};

class RunRecords {
 public:
  virtual ~RunRecords() = default;

  /// The runs that `filter` lets through, newest first (of equal starts, the greater id first),
  /// without warnings and samples.
  virtual std::vector<RunRecord> list(const RunFilter& filter) = 0;
  /// The run whose id is `id` or begins with it, with its warnings and samples; absent when
  /// there is none. Throws when several ids begin with `id`.
  virtual std::optional<RunRecord> find(std::string_view id) = 0;
  /// Every run of `filter` with its warnings and samples, in the order of list().
  virtual std::vector<RunRecord> read(const RunFilter& filter) = 0;
  /// Deletes the ended runs that started before `before_ms` (UTC), with their warnings and
  /// samples, at once; returns how many. Throws on records opened to read only, and where the
  /// store does not let this user delete.
  virtual std::size_t prune(std::int64_t before_ms) = 0;
};

/// Both stores keep a temperature as whole tenths of a degree and the other values as 64-bit
/// integers; these give them back as a RunRecord holds them.
std::optional<long> stored_long(const std::optional<std::int64_t>& value);
std::optional<double> stored_celsius(const std::optional<std::int64_t>& tenths);

/// Opens the run records of `database`: the lab's central database when it is a connection
/// string (pg::is_conninfo), else the local file at that path. `access` as for RecordReader;
/// records opened to read change nothing in either store.
std::unique_ptr<RunRecords> open_run_records(const std::string& database,
                                             RecordAccess access = RecordAccess::read);

}  // namespace zelvo::kernel
