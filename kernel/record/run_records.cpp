// Opening the run records of a local file or of the lab's central database.
#include "kernel/record/run_records.hpp"

#include "kernel/record/central_reader.hpp"
#include "kernel/record/postgres.hpp"
#include "kernel/record/record_reader.hpp"

namespace zelvo::kernel {

std::optional<long> stored_long(const std::optional<std::int64_t>& value) {
  if (!value) return std::nullopt;
  return static_cast<long>(*value);
}

std::optional<double> stored_celsius(const std::optional<std::int64_t>& tenths) {
  if (!tenths) return std::nullopt;
  return static_cast<double>(*tenths) / 10.0;
}

std::unique_ptr<RunRecords> open_run_records(const std::string& database, RecordAccess access) {
  if (pg::is_conninfo(database)) return std::make_unique<CentralReader>(database, access);
  return std::make_unique<RecordReader>(database, access);
}

}  // namespace zelvo::kernel
