// Reading and pruning the lab's central run records.
#include "kernel/record/central_reader.hpp"

#include <limits>
#include <unordered_map>

#include "kernel/record/central_schema.hpp"

namespace zelvo::kernel {
namespace {

// Named apart from the local reader's helpers, beside which a unity build compiles these.

constexpr std::string_view central_run_columns =
    "SELECT id, instrument_type, serial_number, version, port, front_end, caller, \"user\", host, "
    "started_ms, ended_ms, speed, acceleration, duration, temperature, temperature_control, "
    "coalesce(end_how, ''), coalesce(error_code, ''), coalesce(error_text, '') "
    "FROM zelvo_runs.runs";

// The runs of a RunFilter: those it lets through, and their order with its limit. Ids compare by
// their bytes, as in a local file, whatever the database's collation.
constexpr std::string_view central_filter =
    " WHERE ($1::text IS NULL OR serial_number = $1) AND ($2::text IS NULL OR front_end = $2)"
    " AND ($3::text IS NULL OR host = $3) AND ($4::bigint IS NULL OR started_ms >= $4)"
    " AND ($5::bigint IS NULL OR started_ms < $5)";
constexpr std::string_view central_newest_first =
    " ORDER BY started_ms DESC, id COLLATE \"C\" DESC LIMIT $6::bigint";

std::vector<pg::Parameter> central_parameters_of(const RunFilter& filter) {
  const auto number = [](const std::optional<std::int64_t>& value) -> pg::Parameter {
    if (!value) return std::nullopt;
    return std::to_string(*value);
  };
  // A limit beyond what a bigint holds is no limit.
  std::optional<std::int64_t> limit;
  if (filter.limit && *filter.limit <= std::numeric_limits<std::int64_t>::max()) {
    limit = static_cast<std::int64_t>(*filter.limit);
  }
  return {filter.serial_number,    filter.front_end,        filter.host,
          number(filter.since_ms), number(filter.until_ms), number(limit)};
}

RunRecord central_run_of(const pg::Result& rows, int row) {
  const auto text = [&](int column) { return rows.text(row, column); };
  const auto integer = [&](int column) { return rows.optional_integer(row, column); };
  return {.id = text(0),
          .instrument_type = text(1),
          .serial_number = text(2),
          .version = text(3),
          .port = text(4),
          .front_end = text(5),
          .caller = text(6),
          .user = text(7),
          .host = text(8),
          .started_ms = rows.integer(row, 9),
          .ended_ms = integer(10),
          .set = {.speed = stored_long(integer(11)),
                  .acceleration = stored_long(integer(12)),
                  .duration = stored_long(integer(13)),
                  .temperature = stored_celsius(integer(14)),
                  .temperature_control = rows.integer(row, 15) != 0},
          .end = {.how = text(16), .error_code = text(17), .error_text = text(18)}};
}

RecordedWarning central_warning_of(const pg::Result& rows, int row) {
  return {.at_ms = rows.integer(row, 1), .code = rows.text(row, 2), .text = rows.text(row, 3)};
}

RecordedSample central_sample_of(const pg::Result& rows, int row) {
  return {.t_ms = rows.integer(row, 1),
          .speed = stored_long(rows.optional_integer(row, 2)),
          .temperature = stored_celsius(rows.optional_integer(row, 3)),
          .remaining = stored_long(rows.optional_integer(row, 4))};
}

/// A transaction that sees one moment of the records, so that a run and its details match
/// while shippers add to them.
class Snapshot {
 public:
  explicit Snapshot(pg::Connection& connection) : transaction_(connection) {
    connection.execute("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ");
  }

 private:
  pg::Transaction transaction_;
};

constexpr std::string_view no_privilege_state = "42501";

}  // namespace

CentralReader::CentralReader(const std::string& conninfo, RecordAccess access,
                             const pg::ConnectionOptions& options)
    : connection_(conninfo, options) {
  // Text as the records hold it, whatever the database's own encoding.
  connection_.execute("SELECT set_config('client_encoding', 'UTF8', false)");
  if (access == RecordAccess::read) {
    connection_.execute("SELECT set_config('default_transaction_read_only', 'on', false)");
  }
  check_central_version(connection_);
}

std::vector<RunRecord> CentralReader::list(const RunFilter& filter) {
  const std::vector<pg::Parameter> parameters = central_parameters_of(filter);
  // Counted first, so that a long list is read into its place without moving the records: the
  // count is only a hint, and runs shipped meanwhile are read all the same.
  const pg::Result count =
      connection_.execute("SELECT count(*) FROM (SELECT FROM zelvo_runs.runs" +
                              std::string(central_filter) + " LIMIT $6::bigint) AS listed",
                          parameters);
  std::vector<RunRecord> runs;
  runs.reserve(static_cast<std::size_t>(count.integer(0, 0)));
  connection_.for_each_row(std::string(central_run_columns) + std::string(central_filter) +
                               std::string(central_newest_first),
                           parameters,
                           [&](const pg::Result& row) { runs.push_back(central_run_of(row, 0)); });
  return runs;
}

std::vector<RunRecord> CentralReader::read(const RunFilter& filter) {
  const Snapshot snapshot(connection_);
  std::vector<RunRecord> runs = list(filter);
  add_details(runs,
              "IN (SELECT id FROM zelvo_runs.runs" + std::string(central_filter) +
                  std::string(central_newest_first) + ")",
              central_parameters_of(filter));
  return runs;
}

void CentralReader::add_details(std::vector<RunRecord>& runs, const std::string& which,
                                const std::vector<pg::Parameter>& parameters) {
  if (runs.empty()) return;
  std::unordered_map<std::string, RunRecord*> by_id;
  for (RunRecord& run : runs) by_id.emplace(run.id, &run);
  // Of equal times, the warnings in the order the run raised them, as a local file keeps them.
  connection_.for_each_row(
      "SELECT run_id, at_ms, code, text FROM zelvo_runs.warnings WHERE run_id " + which +
          " ORDER BY run_id, at_ms, ordinal",
      parameters, [&](const pg::Result& row) {
        by_id.at(row.text(0, 0))->warnings.push_back(central_warning_of(row, 0));
      });
  connection_.for_each_row(
      "SELECT run_id, t_ms, speed, temperature, remaining FROM zelvo_runs.samples WHERE run_id " +
          which + " ORDER BY run_id, t_ms",
      parameters, [&](const pg::Result& row) {
        by_id.at(row.text(0, 0))->samples.push_back(central_sample_of(row, 0));
      });
}

std::optional<RunRecord> CentralReader::find(std::string_view id) {
  if (id.empty()) return std::nullopt;
  const Snapshot snapshot(connection_);
  const std::string wanted(id);
  // The run of exactly this id first, so that it is found even where longer ids begin with it.
  const pg::Result found = connection_.execute(
      std::string(central_run_columns) +
          " WHERE starts_with(id, $1) ORDER BY id = $1 DESC, id COLLATE \"C\" LIMIT 2",
      {wanted});
  if (found.rows() == 0) return std::nullopt;
  std::vector<RunRecord> runs{central_run_of(found, 0)};
  if (found.rows() > 1 && runs[0].id != id) {
    throw pg::CentralError("several runs begin with " + wanted + ": give more of the id");
  }
  add_details(runs, "= $1", {runs[0].id});
  return std::move(runs[0]);
}

std::size_t CentralReader::prune(std::int64_t before_ms) {
  try {
    // One statement: the runs go with their warnings and samples (ON DELETE CASCADE) or not at
    // all.
    const pg::Result removed = connection_.execute(
        "DELETE FROM zelvo_runs.runs WHERE end_how IS NOT NULL AND started_ms < $1",
        {std::to_string(before_ms)});
    return static_cast<std::size_t>(removed.changed());
  } catch (const pg::CentralError& error) {
    if (error.sqlstate() != no_privilege_state) throw;
    throw pg::CentralError(
        "only the records' administrator may prune the run records of " + connection_.name(),
        error.sqlstate());
  }
}

}  // namespace zelvo::kernel
