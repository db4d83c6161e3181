// RecordReader: the run records of a local file, read through RunRecords (run_records.hpp). A
// reader opened to read writes nothing: an open run whose program is gone reads unknown (ended
// at its last sample) without being marked in the file; the next writer marks it.
//
// Errors: RecordError. Thread safety: one reader belongs to one thread at a time; several
// readers (and the writers of running programs) may use one file at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/record/record_schema.hpp"
#include "kernel/record/run_records.hpp"

namespace zelvo::kernel {

class Database;

class RecordReader final : public RunRecords {
 public:
  /// Opens the records at `path` (record_schema.hpp: open_records_for_reading); prune() needs
  /// RecordAccess::prune. Throws RecordError when there are none or the file cannot be read.
  explicit RecordReader(const std::string& path, RecordAccess access = RecordAccess::read);
  ~RecordReader() override;
  RecordReader(const RecordReader&) = delete;
  RecordReader& operator=(const RecordReader&) = delete;

  std::vector<RunRecord> list(const RunFilter& filter) override;
  std::optional<RunRecord> find(std::string_view id) override;
  std::vector<RunRecord> read(const RunFilter& filter) override;
  /// Throws RecordError on a reader opened to read only.
  std::size_t prune(std::int64_t before_ms) override;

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
