// Copying a local file's runs into a central database.
#include "central_copy.hpp"

#include <vector>

#include "kernel/record/central_schema.hpp"
#include "kernel/record/postgres.hpp"
#include "kernel/record/record_schema.hpp"
#include "kernel/record/sqlite.hpp"

namespace zelvo::test {
namespace {

using kernel::pg::Parameter;

// SQL NULL becomes an empty Parameter, so the central row holds NULL too and not an empty text.
Parameter text_of(const kernel::Statement& row, int column) {
  if (row.is_null(column)) return std::nullopt;
  return row.text(column);
}

// Parameters travel as text, so the integer is written in decimal, 1500 as "1500", and the server
// converts it to the column's type.
Parameter number_of(const kernel::Statement& row, int column) {
  if (row.is_null(column)) return std::nullopt;
  return std::to_string(row.integer(column));
}

}  // namespace

// Walks the local runs once and, for each, inserts the run first and then its warnings and
// samples, which refer to it by id. All inserts share one transaction, and the schema is made
// before that transaction begins.
void copy_to_central(const std::string& local, const std::string& conninfo,
                     const std::string& shipped_by_host) {
  kernel::Database file = kernel::open_records_for_reading(local, kernel::RecordAccess::read);
  kernel::pg::Connection central(conninfo);
  kernel::init_central(central);
  kernel::pg::Transaction transaction(central);
  // The column order is a contract with the loops below: column 0 is the file's own key, and
  // columns 1 to 20 supply $1 to $20 of the INSERT. A column added here shifts both.
  kernel::Statement runs = file.prepare(
      "SELECT key, id, instrument_type, serial_number, port, front_end, caller, user, host, "
      "owner, version, started_ms, ended_ms, speed, acceleration, duration, temperature, "
      "temperature_control, end_how, error_code, error_text FROM runs");
  while (runs.step()) {
    std::vector<Parameter> values;
    // Columns 1 to 10 and 18 to 20 are text, 11 to 17 are integers. With shipped_by_host last,
    // that makes the 21 values the statement expects.
    for (int column = 1; column <= 10; ++column) values.push_back(text_of(runs, column));
    for (int column = 11; column <= 17; ++column) values.push_back(number_of(runs, column));
    for (int column = 18; column <= 20; ++column) values.push_back(text_of(runs, column));
    values.emplace_back(shipped_by_host);
    central.execute(
        "INSERT INTO zelvo_runs.runs(id, instrument_type, serial_number, port, front_end, "
        "caller, \"user\", host, owner, version, started_ms, ended_ms, speed, acceleration, "
        "duration, temperature, temperature_control, end_how, error_code, error_text, "
        "shipped_by_host, shipped_by_program) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, "
        "$11, $12, $13, $14, $15, $16, $17, $18, $19, $20, $21, 'test')",
        values);
    // The two stores name a run differently: the file's rows point to its key, the central rows to
    // its id.
    const Parameter id = runs.text(1);
    kernel::Statement warnings =
        file.prepare("SELECT at_ms, code, text FROM warnings WHERE run = ? ORDER BY rowid");
    warnings.bind(1, runs.integer(0));
    // The ordinal restarts at 0 for each run and follows rowid order, so three warnings get 0, 1
    // and 2.
    for (std::int64_t ordinal = 0; warnings.step(); ++ordinal) {
      central.execute(
          "INSERT INTO zelvo_runs.warnings(run_id, ordinal, at_ms, code, text) "
          "VALUES ($1, $2, $3, $4, $5)",
          {id, std::to_string(ordinal), number_of(warnings, 0), text_of(warnings, 1),
           text_of(warnings, 2)});
    }
    kernel::Statement samples =
        file.prepare("SELECT t_ms, speed, temperature, remaining FROM samples WHERE run = ?");
    samples.bind(1, runs.integer(0));
    while (samples.step()) {
      central.execute(
          "INSERT INTO zelvo_runs.samples(run_id, t_ms, speed, temperature, remaining) "
          "VALUES ($1, $2, $3, $4, $5)",
          {id, number_of(samples, 0), number_of(samples, 1), number_of(samples, 2),
           number_of(samples, 3)});
    }
  }
  // Reached only when every insert succeeded; an exception on the way skips it.
  transaction.commit();
}

}  // namespace zelvo::test
