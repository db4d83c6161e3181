// The central schema, its upgrades and its roles.
#include "kernel/record/central_schema.hpp"

#include <array>
#include <string>
#include <string_view>

namespace zelvo::kernel {
namespace {

// Roles are the cluster's, not the database's: a second database of the lab finds them there.
constexpr std::string_view roles = R"sql(
DO $$
BEGIN
  IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'zelvo_ship') THEN
    CREATE ROLE zelvo_ship NOLOGIN;
  END IF;
  IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'zelvo_read') THEN
    CREATE ROLE zelvo_read NOLOGIN;
  END IF;
END
$$;
)sql";

// Step k brings a schema of version k to version k + 1. A new version appends a step.
constexpr std::array<std::string_view, kCentralSchemaVersion> central_upgrades{
    R"sql(
CREATE SCHEMA IF NOT EXISTS zelvo_runs;
CREATE TABLE zelvo_runs.schema_version(version bigint NOT NULL);
INSERT INTO zelvo_runs.schema_version VALUES (0);
CREATE TABLE zelvo_runs.runs(
  id text PRIMARY KEY,
  instrument_type text NOT NULL,
  serial_number text NOT NULL,
  port text NOT NULL,
  front_end text NOT NULL,
  caller text NOT NULL,
  "user" text NOT NULL,
  host text NOT NULL,
  owner text NOT NULL,
  version text NOT NULL,
  started_ms bigint NOT NULL,
  ended_ms bigint,
  speed bigint,
  acceleration bigint,
  duration bigint,
  temperature bigint,
  temperature_control bigint NOT NULL,
  end_how text,
  error_code text,
  error_text text,
  shipped_by_host text NOT NULL,
  shipped_by_program text NOT NULL,
  shipped_by_role text NOT NULL DEFAULT session_user,
  shipped_at timestamptz NOT NULL DEFAULT now(),
  completed_at timestamptz);
CREATE INDEX runs_by_start ON zelvo_runs.runs(started_ms);
CREATE INDEX runs_by_serial_number ON zelvo_runs.runs(serial_number, started_ms);
CREATE INDEX runs_by_host ON zelvo_runs.runs(host, started_ms);
CREATE INDEX runs_open ON zelvo_runs.runs(id) WHERE end_how IS NULL;
CREATE TABLE zelvo_runs.warnings(
  run_id text NOT NULL REFERENCES zelvo_runs.runs(id) ON DELETE CASCADE,
  ordinal bigint NOT NULL,
  at_ms bigint NOT NULL,
  code text NOT NULL,
  text text NOT NULL,
  PRIMARY KEY(run_id, ordinal));
CREATE TABLE zelvo_runs.samples(
  run_id text NOT NULL REFERENCES zelvo_runs.runs(id) ON DELETE CASCADE,
  t_ms bigint NOT NULL,
  speed bigint,
  temperature bigint,
  remaining bigint,
  PRIMARY KEY(run_id, t_ms));

-- The database, not the shipper, says who shipped a run and when; a run shipped with its end is
-- completed as it arrives.
CREATE FUNCTION zelvo_runs.stamp_run() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  NEW.shipped_by_role := session_user;
  NEW.shipped_at := now();
  NEW.completed_at := CASE WHEN NEW.end_how IS NOT NULL THEN now() END;
  RETURN NEW;
END
$$;
CREATE TRIGGER stamp_run BEFORE INSERT ON zelvo_runs.runs
  FOR EACH ROW EXECUTE FUNCTION zelvo_runs.stamp_run();

-- A run's end is added once, by the role that shipped the run; nothing else of it changes
-- (the shipping role may update the end's columns only). session_user, not current_user: SET
-- ROLE does not make a PC's role another's.
CREATE FUNCTION zelvo_runs.guard_run_end() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF OLD.end_how IS NOT NULL THEN
    RAISE EXCEPTION 'the run % has ended: its record is not changed', OLD.id
      USING ERRCODE = 'insufficient_privilege';
  END IF;
  IF OLD.shipped_by_role <> session_user THEN
    RAISE EXCEPTION 'the run % was shipped by the role %, not by %', OLD.id, OLD.shipped_by_role,
      session_user USING ERRCODE = 'insufficient_privilege';
  END IF;
  IF NEW.end_how IS NULL THEN
    RAISE EXCEPTION 'the end of the run % needs how it ended', OLD.id
      USING ERRCODE = 'insufficient_privilege';
  END IF;
  NEW.completed_at := now();
  RETURN NEW;
END
$$;
CREATE TRIGGER guard_run_end BEFORE UPDATE ON zelvo_runs.runs
  FOR EACH ROW EXECUTE FUNCTION zelvo_runs.guard_run_end();

-- Samples and warnings join a run of the role that shipped it. A row shipped again passes here
-- and is then skipped by ON CONFLICT DO NOTHING.
CREATE FUNCTION zelvo_runs.guard_run_part() RETURNS trigger LANGUAGE plpgsql AS $$
DECLARE
  shipper text;
BEGIN
  SELECT shipped_by_role INTO shipper FROM zelvo_runs.runs WHERE id = NEW.run_id;
  IF FOUND AND shipper <> session_user THEN
    RAISE EXCEPTION 'the run % was shipped by the role %, not by %', NEW.run_id, shipper,
      session_user USING ERRCODE = 'insufficient_privilege';
  END IF;
  RETURN NEW;
END
$$;
CREATE TRIGGER guard_sample BEFORE INSERT ON zelvo_runs.samples
  FOR EACH ROW EXECUTE FUNCTION zelvo_runs.guard_run_part();
CREATE TRIGGER guard_warning BEFORE INSERT ON zelvo_runs.warnings
  FOR EACH ROW EXECUTE FUNCTION zelvo_runs.guard_run_part();

REVOKE ALL ON SCHEMA zelvo_runs FROM PUBLIC;
GRANT USAGE ON SCHEMA zelvo_runs TO zelvo_ship, zelvo_read;
GRANT SELECT ON ALL TABLES IN SCHEMA zelvo_runs TO zelvo_read;
GRANT SELECT, INSERT ON zelvo_runs.runs, zelvo_runs.warnings, zelvo_runs.samples TO zelvo_ship;
GRANT UPDATE (ended_ms, end_how, error_code, error_text) ON zelvo_runs.runs TO zelvo_ship;
GRANT SELECT ON zelvo_runs.schema_version TO zelvo_ship;
)sql"};

// From the catalogue, which every role may read: a role without rights on the schema is told so
// when it reads the version, rather than that there is no schema.
constexpr std::string_view has_schema =
    "SELECT count(*) FROM pg_catalog.pg_class c "
    "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
    "WHERE n.nspname = 'zelvo_runs' AND c.relname = 'schema_version'";

}  // namespace

// Returns 0 for a database without the records, else the version stored there.
// check_central_version() turns the number into an error or silence, while init_central() uses it
// as the index of the first upgrade step to run, so 0 must keep meaning "start from the first
// step".
std::int64_t central_version(pg::Connection& connection) {
  // Selecting from a table that does not exist would raise an error, and inside init_central()'s
  // transaction that error would make PostgreSQL refuse every later statement. The count avoids
  // this on a new database.
  if (connection.execute(has_schema).integer(0, 0) == 0) return 0;
  const auto result = connection.execute("SELECT max(version) FROM zelvo_runs.schema_version");
  // max() yields one row even over an empty table, with null in it, so row 0 can be read and the
  // null becomes 0.
  return result.optional_integer(0, 0).value_or(0);
}

// Returns only when the schema has exactly the version this program knows. Both older and newer
// schemas are refused, with different messages, because only an older one can be helped by running
// init. CentralReader calls this once, while it is being constructed.
void check_central_version(pg::Connection& connection) {
  const auto version = central_version(connection);
  if (version == kCentralSchemaVersion) return;
  if (version > kCentralSchemaVersion) {
    throw pg::CentralError("the central database " + connection.name() +
                           " holds run records of a newer version (" + std::to_string(version) +
                           "; this program knows " + std::to_string(kCentralSchemaVersion) + ")");
  }
  // Reached for every lower version, including the 0 of a database that has no records at all.
  throw pg::CentralError("the central database " + connection.name() +
                         " has no run records of this version yet: run \"zelvo_runs central "
                         "init\" there as its administrator");
}

// Creates or upgrades the schema in one transaction, so a failure at any step leaves the database
// at the version it had. Returns the version found before the work: 0 means newly made, a lower
// version means upgraded, and the current version means nothing was changed.
std::int64_t init_central(pg::Connection& connection) {
  // Read before the work starts because the handler below needs the name: once a statement has
  // failed, the transaction accepts no further query.
  const std::string role = connection.execute("SELECT session_user").text(0, 0);
  pg::Transaction transaction(connection);
  // One init at a time: a second waits here and then finds the schema made.
  connection.execute("SELECT pg_advisory_xact_lock(hashtext('zelvo_runs schema'))");
  // Must follow the lock. Read earlier, two concurrent inits could both find 0, and the second
  // would then fail on tables the first had created.
  const auto found = central_version(connection);
  // Called for its exception: a newer schema is refused with the same message a reader gets, and
  // is never downgraded.
  if (found > kCentralSchemaVersion) check_central_version(connection);
  // Nothing has been written by now, so there is nothing to commit.
  if (found == kCentralSchemaVersion) return found;
  try {
    // Goes before the steps, since the first one grants rights to these roles. On an upgrade the
    // roles are usually there and the script leaves them alone.
    connection.execute_script(roles);
    // The version found is also the index of the next step: from version 2 to version 4, steps 2
    // and 3 run.
    for (auto step = found; step < kCentralSchemaVersion; ++step) {
      connection.execute_script(central_upgrades[static_cast<std::size_t>(step)]);
    }
    // The first step inserts the single row with version 0, so this update has a row to change. It
    // runs once, after the last step, and not per step.
    connection.execute("UPDATE zelvo_runs.schema_version SET version = $1",
                       {std::to_string(kCentralSchemaVersion)});
  } catch (const pg::CentralError& error) {
    // 42501 is PostgreSQL's insufficient_privilege. Any other failure goes on to the caller
    // unchanged.
    if (error.sqlstate() != "42501") throw;
    // The server's own text and the SQLSTATE are kept, so the caller can still tell which right
    // was missing.
    throw pg::CentralError("the role " + role + " may not create or upgrade the run records in " +
                               connection.name() +
                               ": run \"zelvo_runs central init\" as the database's owner with "
                               "the CREATEROLE attribute, or as a superuser (" +
                               error.what() + ")",
                           error.sqlstate());
  }
  // Makes roles, tables and version visible together and releases the advisory lock, which lets a
  // waiting init continue.
  transaction.commit();
  return found;
}

}  // namespace zelvo::kernel
