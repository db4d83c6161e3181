// The PostgreSQL connection of the central run records and the central schema, against a
// PostgreSQL server of the test's own.
#include "kernel/record/central_schema.hpp"

#include <gtest/gtest.h>

#include "kernel/record/postgres.hpp"
#include "scratch_postgres.hpp"

namespace zelvo::kernel {
namespace {

TEST(postgres_test, a_connection_string_with_a_password_is_refused_without_repeating_it) {
  for (const std::string conninfo :
       {"host=db.lab dbname=runs password=s3cret", "postgresql://pc12:s3cret@db.lab/runs",
        "postgresql://db.lab/runs?password=s3cret"}) {
    try {
      pg::check_conninfo(conninfo);
      ADD_FAILURE() << conninfo << " was taken";
    } catch (const pg::CentralError& error) {
      EXPECT_NE(std::string(error.what()).find("password file"), std::string::npos);
      EXPECT_EQ(std::string(error.what()).find("s3cret"), std::string::npos) << error.what();
    }
  }
  EXPECT_NO_THROW(pg::check_conninfo("postgresql://pc12@db.lab/runs?sslmode=verify-full"));
  EXPECT_THROW(pg::check_conninfo("host=db.lab dbname"), pg::CentralError);
}

TEST(postgres_test, what_is_said_of_a_connection_string_names_its_place_only) {
  const std::pair<std::string, std::string> cases[] = {
      {"postgresql://pc12@db.lab:5433/runs?sslmode=verify-full", "pc12@db.lab:5433/runs"},
      {"host=db.lab dbname=runs", "db.lab/runs"},
      {"service=lab", "the service lab"},
      {"dbname=runs", "localhost/runs"},
  };
  for (const auto& [conninfo, name] : cases) EXPECT_EQ(pg::safe_name(conninfo), name);
}

TEST(postgres_test, a_database_is_told_from_a_file_by_its_form) {
  const std::pair<std::string, bool> cases[] = {
      {"postgresql://db.lab/runs", true},
      {"postgres://db.lab/runs", true},
      {"host=db.lab dbname=runs", true},
      {" service = lab", true},
      {"runs.sqlite", false},
      {"/var/lib/zelvo-sila/runs.sqlite", false},
      {"a=b/runs.sqlite", true},
      {"=x", false},
  };
  for (const auto& [database, central] : cases) {
    EXPECT_EQ(pg::is_conninfo(database), central) << database;
  }
}

TEST(central_schema_test, init_makes_the_schema_once_and_values_travel_as_parameters) {
  const test::ScratchPostgres server;
  pg::Connection admin(server.conninfo());
  EXPECT_EQ(central_version(admin), 0);
  EXPECT_THROW(check_central_version(admin), pg::CentralError);
  EXPECT_EQ(init_central(admin), 0);
  EXPECT_EQ(init_central(admin), kCentralSchemaVersion) << "a second init finds it made";
  EXPECT_NO_THROW(check_central_version(admin));

  const std::string quote = "O'Brien'); DROP TABLE zelvo_runs.runs; --";
  admin.execute(
      "INSERT INTO zelvo_runs.runs(id, instrument_type, serial_number, port, front_end, caller, "
      "\"user\", host, owner, version, started_ms, temperature_control, shipped_by_host, "
      "shipped_by_program) VALUES ($1, 'Orbital Shaker', '412', '/dev/ttyUSB0', 'sila', 'x', $2, "
      "'pc12', '1', '', 0, 0, 'pc12', 'zelvo_sila_server')",
      {"run-1", quote});
  EXPECT_EQ(admin.execute("SELECT \"user\" FROM zelvo_runs.runs").text(0, 0), quote);
  const auto absent =
      admin.execute("SELECT ended_ms FROM zelvo_runs.runs WHERE id = $1", {"run-1"});
  EXPECT_FALSE(absent.optional_integer(0, 0).has_value());
}

TEST(central_schema_test, a_lost_server_is_an_error_and_a_new_connection_works_again) {
  test::ScratchPostgres server;
  pg::Connection before(server.conninfo());
  server.kill();
  EXPECT_THROW(before.execute("SELECT 1"), pg::CentralError);
  EXPECT_FALSE(before.usable());
  EXPECT_THROW(pg::Connection{server.conninfo()}, pg::CentralError);
  try {
    pg::Connection refused(server.conninfo());
    ADD_FAILURE() << "connected to a stopped server";
  } catch (const pg::CentralError& error) {
    // libpq's second line ("Is the server running ...") is indented with a tab.
    const std::string what = error.what();
    EXPECT_EQ(what.find_first_of("\t\n"), std::string::npos) << what;
    EXPECT_EQ(what.find("  "), std::string::npos) << what;
  }
  server.start();
  pg::Connection after(server.conninfo());
  EXPECT_EQ(after.execute("SELECT 1").integer(0, 0), 1);
}

}  // namespace
}  // namespace zelvo::kernel
