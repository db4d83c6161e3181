// The shakers' runs from the run records.
#include "lab/run_history.hpp"

#include <stdexcept>

#include "kernel/record/run_records.hpp"
#include "kernel/uuid.hpp"

namespace zelvo::lab {
namespace {

std::unique_ptr<kernel::RunRecords> open_records(const std::optional<std::string>& records) {
  if (!records) throw std::runtime_error("this view reads no run records");
  return kernel::open_run_records(*records);
}

}  // namespace

RunHistory::RunHistory(std::optional<std::string> records) : records_(std::move(records)) {}

std::vector<kernel::RunRecord> RunHistory::runs_of(const std::string& serial_number) const {
  const auto records = open_records(records_);
  if (serial_number.empty()) return {};
  return records->list({.serial_number = serial_number, .limit = kHistoryLimit});
}

std::optional<kernel::RunRecord> RunHistory::run(std::string_view id) const {
  if (!kernel::is_uuid(id)) return std::nullopt;
  std::optional<kernel::RunRecord> run = open_records(records_)->find(id);
  // find() also takes the beginning of an id; only the whole one names a run here.
  if (run && run->id != id) return std::nullopt;
  return run;
}

}  // namespace zelvo::lab
