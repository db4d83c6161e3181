// RecordReader: reads the run records for the programs that show them (zelvo_runs, the Python
// module): runs by filter, newest first; one run with its warnings and samples; and pruning
// of old runs. A reader opened to read writes nothing: an open run whose program is gone reads
// unknown (ended at its last sample) without being marked in the file; the next writer marks
// it.
//
// Thread safety: one reader belongs to one thread at a time; several readers (and the
// writers of running programs) may use one file at once.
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

class Database;

/// Which runs to list; an absent field does not filter.
struct RunFilter {
  std::optional<std::string> serial_number{};
  std::optional<std::string> front_end{};
  std::optional<std::int64_t> since_ms{};  ///< started at or after (UTC ms)
  std::optional<std::int64_t> until_ms{};  ///< started before (UTC ms)
  std::optional<std::size_t> limit{};      ///< at most this many, the newest
};

class RecordReader {
 public:
  /// Opens the records at `path` (record_schema.hpp: open_records_for_reading); prune() needs
  /// RecordAccess::prune. Throws RecordError when there are none or the file cannot be read.
  explicit RecordReader(const std::string& path, RecordAccess access = RecordAccess::read);
  ~RecordReader();
  RecordReader(const RecordReader&) = delete;
  RecordReader& operator=(const RecordReader&) = delete;

  /// The runs that `filter` lets through, newest first, without warnings and samples.
  std::vector<RunRecord> list(const RunFilter& filter);
  /// The run whose id is `id` or begins with it, with its warnings and samples; absent when
  /// there is none. Throws RecordError when several ids begin with `id`.
  std::optional<RunRecord> find(std::string_view id);
  /// Every run of `filter` with its warnings and samples, newest first.
  std::vector<RunRecord> read(const RunFilter& filter);
  /// Deletes the ended runs that started before `before_ms` (UTC), with their warnings and
  /// samples; returns how many. Throws RecordError on a reader opened to read only.
  std::size_t prune(std::int64_t before_ms);

 private:
  void add_details(RunRecord& run, std::int64_t key);
  /// The runs of `filter`, their keys into `keys` when given.
  std::vector<RunRecord> select(const RunFilter& filter, std::vector<std::int64_t>* keys);
  std::unique_ptr<Database> db_;
  /// The query of the runs' columns; a file of an older schema, which a reader never upgrades,
  /// gives the columns it lacks as empty.
  std::string run_columns_;
};

}  // namespace zelvo::kernel
