// The rights of the central schema's roles, as real login roles of a lab have them: two PCs'
// roles granted zelvo_ship, an auditor granted zelvo_read, a visitor granted nothing, and the
// administrator who ran init; and init_central() itself, run twice, at once, by a role that may
// not, and on a schema of a newer version.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "kernel/record/central_schema.hpp"
#include "kernel/record/postgres.hpp"
#include "scratch_postgres.hpp"
#include "time_scale.hpp"

namespace zelvo::kernel {
namespace {

constexpr std::string_view insufficient_privilege = "42501";

// Inserts a run with the columns a shipper gives; `id` and the program that ships it bound.
void ship_run(pg::Connection& connection, const std::string& id, bool ended) {
  connection.execute(
      "INSERT INTO zelvo_runs.runs(id, instrument_type, serial_number, port, front_end, caller, "
      "\"user\", host, owner, version, started_ms, temperature_control, shipped_by_host, "
      "shipped_by_program, ended_ms, end_how) VALUES ($1, 'Orbital Shaker', '412', "
      "'/dev/ttyUSB0', 'sila', '', 'lab', 'pc', '1', '2.4.1', 1000, 0, 'pc', 'zelvo_sila_server', "
      "$2, $3)",
      {id, ended ? pg::Parameter("2000") : std::nullopt,
       ended ? pg::Parameter("finished") : std::nullopt});
}

// The administrator's connection to a schema made by init, with the lab's login roles.
pg::Connection lab(const test::ScratchPostgres& server) {
  pg::Connection admin(server.conninfo());
  init_central(admin);
  admin.execute_script(
      "CREATE ROLE pc12 LOGIN; GRANT zelvo_ship TO pc12;"
      "CREATE ROLE pc13 LOGIN; GRANT zelvo_ship TO pc13;"
      "CREATE ROLE auditor LOGIN; GRANT zelvo_read TO auditor;"
      "CREATE ROLE visitor LOGIN;");
  return admin;
}

class central_rights_test : public ::testing::Test {
 protected:
  void SetUp() override {
    ship_run(pc12_, "run-12", false);
    ship_run(pc12_, "run-12-ended", true);
    ship_run(pc13_, "run-13", false);
  }

  const test::ScratchPostgres server_;
  pg::Connection admin_{lab(server_)};
  pg::Connection pc12_{server_.conninfo("postgres", "pc12")};
  pg::Connection pc13_{server_.conninfo("postgres", "pc13")};
  pg::Connection auditor_{server_.conninfo("postgres", "auditor")};
  pg::Connection visitor_{server_.conninfo("postgres", "visitor")};
};

TEST_F(central_rights_test, each_role_may_do_what_its_part_needs_and_nothing_more) {
  enum class Outcome { done, refused };
  struct Case {
    pg::Connection& as;
    std::string_view sql;
    Outcome outcome;
  };
  const std::string_view add_sample =
      "INSERT INTO zelvo_runs.samples(run_id, t_ms, speed) VALUES ('run-12', 1000, 500)";
  const std::string_view add_warning =
      "INSERT INTO zelvo_runs.warnings(run_id, ordinal, at_ms, code, text) "
      "VALUES ('run-12', 0, 1500, '502', 'speed late')";
  const std::string_view end_run_12 =
      "UPDATE zelvo_runs.runs SET ended_ms = 2000, end_how = 'finished' WHERE id = 'run-12'";
  const Case cases[] = {
      // A PC's role adds runs, samples and warnings, and ends its own open runs.
      {pc12_, "SELECT count(*) FROM zelvo_runs.runs", Outcome::done},
      {pc12_, add_sample, Outcome::done},
      {pc12_, add_warning, Outcome::done},
      // Shipped again after a lost acknowledgement, also to a run that has ended meanwhile.
      {pc12_,
       "INSERT INTO zelvo_runs.samples(run_id, t_ms, speed) VALUES ('run-12', 1000, 500), "
       "('run-12', 1000, 500), ('run-12-ended', 1000, 500), ('run-12-ended', 1000, 500) "
       "ON CONFLICT (run_id, t_ms) DO NOTHING",
       Outcome::done},
      {pc12_, end_run_12, Outcome::done},
      {pc12_,
       "UPDATE zelvo_runs.runs SET ended_ms = 2000, end_how = 'failed', error_code = '50011', "
       "error_text = 'line lost' WHERE id = 'run-12'",
       Outcome::done},
      // ... but changes nothing that is there, nor another PC's run.
      {pc12_, "UPDATE zelvo_runs.runs SET end_how = 'aborted' WHERE id = 'run-12-ended'",
       Outcome::refused},
      {pc12_,
       "UPDATE zelvo_runs.runs SET ended_ms = 2000, end_how = 'finished' WHERE id = 'run-13'",
       Outcome::refused},
      {pc12_, "UPDATE zelvo_runs.runs SET end_how = NULL WHERE id = 'run-12'", Outcome::refused},
      {pc12_, "UPDATE zelvo_runs.runs SET serial_number = '999' WHERE id = 'run-12'",
       Outcome::refused},
      {pc12_, "UPDATE zelvo_runs.runs SET shipped_by_role = 'pc13' WHERE id = 'run-12'",
       Outcome::refused},
      {pc12_, "INSERT INTO zelvo_runs.samples(run_id, t_ms, speed) VALUES ('run-13', 1000, 1)",
       Outcome::refused},
      {pc12_,
       "INSERT INTO zelvo_runs.warnings(run_id, ordinal, at_ms, code, text) "
       "VALUES ('run-13', 0, 1500, '502', 'not mine')",
       Outcome::refused},
      {pc12_, "UPDATE zelvo_runs.samples SET speed = 1", Outcome::refused},
      {pc12_, "UPDATE zelvo_runs.warnings SET text = ''", Outcome::refused},
      {pc12_, "UPDATE zelvo_runs.schema_version SET version = 0", Outcome::refused},
      {pc12_, "DELETE FROM zelvo_runs.runs WHERE id = 'run-12'", Outcome::refused},
      {pc12_, "DELETE FROM zelvo_runs.samples", Outcome::refused},
      {pc12_, "DELETE FROM zelvo_runs.warnings", Outcome::refused},
      {pc12_, "TRUNCATE zelvo_runs.samples", Outcome::refused},
      {pc12_, "TRUNCATE zelvo_runs.runs CASCADE", Outcome::refused},
      {pc12_, "ALTER TABLE zelvo_runs.runs DISABLE TRIGGER USER", Outcome::refused},
      {pc12_, "DROP TABLE zelvo_runs.samples", Outcome::refused},
      {pc12_, "CREATE TABLE zelvo_runs.mine(x int)", Outcome::refused},
      // SET ROLE changes current_user, not the session's role that shipped the run.
      {pc12_,
       "SET LOCAL ROLE zelvo_ship; UPDATE zelvo_runs.runs SET ended_ms = 2000, "
       "end_how = 'finished' WHERE id = 'run-13'",
       Outcome::refused},
      // A reader reads.
      {auditor_, "SELECT count(*) FROM zelvo_runs.runs", Outcome::done},
      {auditor_, "SELECT count(*) FROM zelvo_runs.samples", Outcome::done},
      {auditor_, "SELECT count(*) FROM zelvo_runs.warnings", Outcome::done},
      {auditor_, "SELECT version FROM zelvo_runs.schema_version", Outcome::done},
      {auditor_, add_sample, Outcome::refused},
      {auditor_, end_run_12, Outcome::refused},
      {auditor_, "DELETE FROM zelvo_runs.runs", Outcome::refused},
      {auditor_, "TRUNCATE zelvo_runs.runs CASCADE", Outcome::refused},
      // A role granted neither sees nothing.
      {visitor_, "SELECT count(*) FROM zelvo_runs.runs", Outcome::refused},
      {visitor_, add_sample, Outcome::refused},
      // The administrator prunes.
      {admin_, "DELETE FROM zelvo_runs.runs WHERE end_how IS NOT NULL", Outcome::done},
      {admin_, "TRUNCATE zelvo_runs.runs CASCADE", Outcome::done},
  };
  for (const Case& c : cases) {
    // Each case in a transaction of its own that is rolled back: none sees another's changes.
    pg::Transaction transaction(c.as);
    try {
      c.as.execute_script(c.sql);
      EXPECT_EQ(c.outcome, Outcome::done) << c.sql << " was done";
    } catch (const pg::CentralError& error) {
      EXPECT_EQ(c.outcome, Outcome::refused) << c.sql << ": " << error.what();
      if (c.outcome == Outcome::refused) {
        EXPECT_EQ(error.sqlstate(), insufficient_privilege) << c.sql << ": " << error.what();
      }
    }
  }
}

TEST_F(central_rights_test, the_database_says_who_shipped_a_run_and_when_it_was_completed) {
  // A shipper cannot pass a run off as another PC's, nor date its shipping.
  pc12_.execute(
      "INSERT INTO zelvo_runs.runs(id, instrument_type, serial_number, port, front_end, caller, "
      "\"user\", host, owner, version, started_ms, temperature_control, shipped_by_host, "
      "shipped_by_program, shipped_by_role, shipped_at, completed_at) VALUES ('forged', '', '', "
      "'', 'sila', '', '', 'pc', '1', '', 0, 0, 'pc', 'x', 'pc13', '2000-01-01', '2000-01-01')");
  const auto forged = admin_.execute(
      "SELECT shipped_by_role, shipped_at > now() - interval '1 hour', completed_at IS NULL "
      "FROM zelvo_runs.runs WHERE id = 'forged'");
  EXPECT_EQ(forged.text(0, 0), "pc12");
  EXPECT_EQ(forged.text(0, 1), "t");
  EXPECT_EQ(forged.text(0, 2), "t");

  EXPECT_EQ(pc12_
                .execute("UPDATE zelvo_runs.runs SET ended_ms = 2000, end_how = 'finished' "
                         "WHERE id = 'run-12' AND end_how IS NULL")
                .changed(),
            1);
  const auto both = admin_.execute(
      "SELECT id, completed_at IS NOT NULL FROM zelvo_runs.runs "
      "WHERE id IN ('run-12', 'run-12-ended') ORDER BY id");
  ASSERT_EQ(both.rows(), 2);
  EXPECT_EQ(both.text(0, 1), "t") << "ended by an update";
  EXPECT_EQ(both.text(1, 1), "t") << "shipped ended";
  // The end shipped again finds no open run: stored once, and no error to retry for ever.
  EXPECT_EQ(pc12_
                .execute("UPDATE zelvo_runs.runs SET ended_ms = 3000, end_how = 'failed' "
                         "WHERE id = 'run-12' AND end_how IS NULL")
                .changed(),
            0);
  EXPECT_EQ(admin_.execute("SELECT end_how FROM zelvo_runs.runs WHERE id = 'run-12'").text(0, 0),
            "finished");
}

TEST(central_init_test, init_is_for_a_role_that_may_create_schemas_and_roles) {
  const test::ScratchPostgres server;
  pg::Connection admin(server.conninfo());
  admin.execute_script("CREATE ROLE pc12 LOGIN; CREATE ROLE keeper LOGIN CREATEROLE");
  admin.execute_script("CREATE DATABASE runs OWNER keeper");
  pg::Connection pc12(server.conninfo("runs", "pc12"));
  try {
    init_central(pc12);
    ADD_FAILURE() << "a role without rights made the schema";
  } catch (const pg::CentralError& error) {
    const std::string message = error.what();
    EXPECT_NE(message.find("the role pc12 may not create or upgrade the run records"),
              std::string::npos)
        << message;
    EXPECT_NE(message.find("owner"), std::string::npos) << message;
    EXPECT_EQ(error.sqlstate(), insufficient_privilege);
  }
  EXPECT_EQ(central_version(pc12), 0) << "nothing was left behind";

  // The database's owner with CREATEROLE, not a superuser, may; a role granted the schema's
  // rights finds it made, and one granted none is told it lacks them rather than sent to init.
  pg::Connection keeper(server.conninfo("runs", "keeper"));
  EXPECT_EQ(init_central(keeper), 0);
  keeper.execute_script("GRANT zelvo_read TO pc12");
  EXPECT_EQ(init_central(pc12), kCentralSchemaVersion);
  keeper.execute_script("REVOKE zelvo_read FROM pc12");
  try {
    check_central_version(pc12);
    ADD_FAILURE() << "a role without rights was let in";
  } catch (const pg::CentralError& error) {
    EXPECT_EQ(std::string(error.what()).find("zelvo_runs central init"), std::string::npos)
        << error.what();
    EXPECT_EQ(error.sqlstate(), insufficient_privilege) << error.what();
  }
}

TEST(central_init_test, two_inits_at_once_make_the_schema_once) {
  const test::ScratchPostgres server;
  // Held here, the lock makes both inits wait for it and then run one after the other.
  pg::Connection holder(server.conninfo());
  holder.execute("SELECT pg_advisory_lock(hashtext('zelvo_runs schema'))");
  const auto init = [&server] {
    pg::Connection connection(server.conninfo());
    return init_central(connection);
  };
  auto first = std::async(std::launch::async, init);
  auto second = std::async(std::launch::async, init);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(30 / test::time_scale(1));
  bool both_wait = false;
  while (!both_wait && std::chrono::steady_clock::now() < deadline) {
    both_wait = holder
                    .execute(
                        "SELECT count(*) FROM pg_locks "
                        "WHERE locktype = 'advisory' AND NOT granted")
                    .integer(0, 0) == 2;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  holder.execute("SELECT pg_advisory_unlock(hashtext('zelvo_runs schema'))");
  EXPECT_TRUE(both_wait) << "the inits do not wait for the lock";
  const auto found = std::vector{first.get(), second.get()};
  EXPECT_EQ(std::min(found[0], found[1]), 0);
  EXPECT_EQ(std::max(found[0], found[1]), kCentralSchemaVersion);
}

TEST(central_init_test, a_schema_of_a_newer_version_is_left_as_it_is) {
  const test::ScratchPostgres server;
  pg::Connection admin(server.conninfo());
  init_central(admin);
  const auto newer = std::to_string(kCentralSchemaVersion + 1);
  admin.execute("UPDATE zelvo_runs.schema_version SET version = $1", {newer});
  for (const auto& call : {+[](pg::Connection& c) { init_central(c); },
                           +[](pg::Connection& c) { check_central_version(c); }}) {
    try {
      call(admin);
      ADD_FAILURE() << "a newer schema was taken";
    } catch (const pg::CentralError& error) {
      EXPECT_NE(std::string(error.what()).find("of a newer version (" + newer), std::string::npos)
          << error.what();
    }
  }
  EXPECT_EQ(central_version(admin), kCentralSchemaVersion + 1);
}

}  // namespace
}  // namespace zelvo::kernel
