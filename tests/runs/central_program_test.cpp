// zelvo_runs on the lab's central database (a PostgreSQL server of the test's own): the same runs
// in a local file and in the central database read the same, byte for byte, with every filter;
// an open run reads "running" there until its end arrives; pruning is the administrator's; a
// database that is missing, of a newer version, down or silent is a clear failure.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "central_copy.hpp"
#include "kernel/record/central_schema.hpp"
#include "kernel/record/postgres.hpp"
#include "kernel/record/record_origin.hpp"
#include "kernel/record/run_recorder.hpp"
#include "kernel/record/sqlite.hpp"
#include "kernel/uuid.hpp"
#include "scratch_postgres.hpp"
#include "temp_dir.hpp"
#include "zelvo_runs_process.hpp"

namespace zelvo {
namespace {

namespace fs = std::filesystem;

using Result = test::ProgramResult;
using test::read_file;

// Runs of two PCs in a local file and, copied, in a central database: a timed run with samples
// and two warnings at one moment, a failed one, two started in the same millisecond, and one
// still open on the other PC.
class central_program_test : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::int64_t start = kernel::parse_iso_utc("2026-12-16T09:00:00Z").value();
    {
      kernel::RunRecorder recorder(
          file_.string(), [](const RecordsNotice& notice) { ADD_FAILURE() << notice.message; });
      recorder.begin({.id = timed_,
                      .instrument_type = "Orbital Shaker TC ELM",
                      .serial_number = "412",
                      .version = "2.4.1",
                      .port = "/dev/ttyUSB0",
                      .front_end = "sila",
                      .caller = "Zürich 10.0.0.7:5555",
                      .user = "lab",
                      .host = "bench-a",
                      .started_ms = start,
                      .set = {.speed = 500,
                              .acceleration = 5,
                              .duration = 60,
                              .temperature = 37.0,
                              .temperature_control = true}});
      for (int t = 1; t <= 60; ++t) {
        recorder.sample(timed_,
                        {.t_ms = t * 1000,
                         .speed = t < 5 ? t * 100 : 500,
                         .temperature = t % 7 == 0 ? std::nullopt : std::optional(30.0 + t * 0.1),
                         .remaining = 60 - t});
      }
      recorder.warning(timed_, {.at_ms = 4000, .code = "502", .text = "speed late"});
      recorder.warning(timed_, {.at_ms = 4000, .code = "401", .text = "temperature low °C"});
      recorder.end(timed_, start + 61'000, {.how = "finished"});
      recorder.begin({.id = failed_,
                      .serial_number = "77",
                      .front_end = "panel",
                      .host = "bench-b",
                      .started_ms = start + 3'600'000,
                      .set = {.speed = 900}});
      recorder.end(failed_, start + 3'605'000,
                   {.how = "failed", .error_code = "50011", .error_text = "line lost"});
      for (const std::string& id : {tie_a_, tie_b_}) {
        recorder.begin({.id = id,
                        .serial_number = "412",
                        .front_end = "python",
                        .host = "bench-a",
                        .started_ms = start + 7'200'000});
        recorder.end(id, start + 7'210'000, {.how = "stopped"});
      }
      recorder.begin({.id = open_,
                      .serial_number = "77",
                      .front_end = "embed",
                      .host = "bench-b",
                      .started_ms = start + 9'000'000});
      recorder.sample(open_, {.t_ms = 1000, .speed = 100});
      recorder.flush();
    }
    test::copy_to_central(file_.string(), server_.conninfo());
  }

  Result run_on(const std::string& database, const std::string& arguments) const {
    return test::run_zelvo_runs(database, arguments, dir_.path() / "out", dir_.path() / "err");
  }
  Result local(const std::string& arguments) const { return run_on(file_.string(), arguments); }
  Result central(const std::string& arguments) const {
    return run_on(server_.conninfo(), arguments);
  }

  test::TempDir dir_;
  const fs::path file_ = dir_.path() / "runs.sqlite";
  test::ScratchPostgres server_;
  const std::string timed_ = kernel::make_uuid();
  const std::string failed_ = kernel::make_uuid();
  const std::string tie_a_ = kernel::make_uuid();
  const std::string tie_b_ = kernel::make_uuid();
  const std::string open_ = kernel::make_uuid();
};

TEST_F(central_program_test, the_same_runs_read_the_same_from_a_file_and_the_central_database) {
  const std::string commands[] = {
      "list",
      "list --json",
      "list --serial 412",
      "list --host bench-b",
      "list --host bench-a --front-end python --json",
      "list --since 2026-12-16T09:30 --until 2026-12-16T11:00",
      "list --limit 2",
      "list --host nowhere",
      "show " + timed_,
      "show " + failed_.substr(0, 8) + " --json",
      "show " + open_,
      "export " + timed_ + " --csv",
      "export " + timed_ + " --json",
      "export " + open_ + " --json",
      "show 0000-no-such-run",
  };
  for (const std::string& command : commands) {
    const Result from_file = local(command);
    EXPECT_EQ(from_file.status, command.ends_with("no-such-run") ? 1 : 0)
        << command << ": " << from_file.err;
    EXPECT_EQ(central(command), from_file) << command;
  }
  const Result listed = central("list");
  EXPECT_LT(listed.out.find(std::max(tie_a_, tie_b_)), listed.out.find(std::min(tie_a_, tie_b_)))
      << "of equal starts, the greater id first";
  EXPECT_NE(central("show " + timed_)
                .out.find("Warning      4.0 s: 502 speed late\nWarning      "
                          "4.0 s: 401 temperature low °C\n"),
            std::string::npos)
      << "warnings in the order the run raised them";

  for (const char* picture : {"run.svg", "run.png"}) {
    const fs::path from_file = dir_.path() / (std::string("file-") + picture);
    const fs::path from_central = dir_.path() / (std::string("central-") + picture);
    ASSERT_EQ(local("plot " + timed_ + " -o " + from_file.string()).status, 0);
    ASSERT_EQ(central("plot " + timed_ + " -o " + from_central.string()).status, 0);
    EXPECT_EQ(read_file(from_central), read_file(from_file)) << picture;
  }
}

TEST_F(central_program_test, an_open_run_reads_running_centrally_until_its_end_arrives) {
  // The run's program on this PC is gone: the file reads it unknown, which a writer here will
  // mark and ship; the central database cannot see this PC's processes.
  for (const std::string& database : {file_.string(), server_.conninfo()}) {
    if (kernel::pg::is_conninfo(database)) {
      kernel::pg::Connection admin(database);
      // Past the guard of the run's end, which lets nothing else of a run change.
      admin.execute("SET session_replication_role = replica");
      admin.execute("UPDATE zelvo_runs.runs SET host = $1 WHERE id = $2",
                    {kernel::host_name(), open_});
    } else {
      kernel::Database writer(database, kernel::Database::Mode::read_write_existing, 1000);
      writer.prepare("UPDATE runs SET host = ?, owner = 'a-boot-before 1 1' WHERE id = ?")
          .bind(1, kernel::host_name())
          .bind(2, open_)
          .run();
    }
  }
  EXPECT_NE(local("show " + open_).out.find("End          unknown"), std::string::npos);
  EXPECT_NE(central("show " + open_).out.find("End          running"), std::string::npos);
}

TEST_F(central_program_test, prune_is_the_administrators_and_takes_a_run_whole) {
  kernel::pg::Connection admin(server_.conninfo());
  admin.execute_script("CREATE ROLE auditor LOGIN; GRANT zelvo_read TO auditor;");
  const std::string auditor = server_.conninfo("postgres", "auditor");
  const Result read = run_on(auditor, "list --json");
  ASSERT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(read.out, local("list --json").out) << "a reading role reads everything";

  const Result refused = run_on(auditor, "prune --older-than 0");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "zelvo_runs: only the records' administrator may prune the run records "
            "of " +
                kernel::pg::safe_name(auditor) + "\n");
  EXPECT_EQ(refused.out, "");

  const Result pruned = central("prune --older-than 0");
  ASSERT_EQ(pruned.status, 0) << pruned.err;
  EXPECT_EQ(pruned.out, "4 runs deleted\n") << "the open run stays";
  EXPECT_EQ(admin.execute("SELECT count(*) FROM zelvo_runs.samples").integer(0, 0), 1);
  EXPECT_EQ(admin.execute("SELECT count(*) FROM zelvo_runs.warnings").integer(0, 0), 0);
  EXPECT_EQ(local("prune --older-than 0").out, pruned.out);
  EXPECT_EQ(central("list"), local("list"));
}

TEST_F(central_program_test, a_central_database_without_readable_records_is_a_clear_failure) {
  kernel::pg::Connection admin(server_.conninfo());
  admin.execute_script("CREATE DATABASE empty");
  const std::string empty = server_.conninfo("empty", "zelvo_admin");
  EXPECT_EQ(run_on(empty, "list").err,
            "zelvo_runs: the central database " + kernel::pg::safe_name(empty) +
                " has no run records of this version yet: run \"zelvo_runs central init\" there "
                "as its administrator\n");

  admin.execute("UPDATE zelvo_runs.schema_version SET version = version + 1");
  const Result newer = central("list");
  EXPECT_EQ(newer.status, 1);
  EXPECT_NE(newer.err.find("holds run records of a newer version (2; this program knows 1)"),
            std::string::npos)
      << newer.err;

  const Result password = run_on("postgresql://auditor:s3cret@127.0.0.1/postgres", "list");
  EXPECT_EQ(password.status, 1);
  EXPECT_NE(password.err.find("password file"), std::string::npos) << password.err;
  EXPECT_EQ(password.err.find("s3cret"), std::string::npos) << password.err;
}

TEST_F(central_program_test, a_database_down_or_silent_fails_instead_of_waiting) {
  server_.stop();
  const Result down = central("list");
  EXPECT_EQ(down.status, 1);
  EXPECT_TRUE(down.err.starts_with("zelvo_runs: cannot reach the central database " +
                                   kernel::pg::safe_name(server_.conninfo()) + ": "))
      << down.err;

  // A server that takes the connection and never answers: the reader's connect timeout (10 s)
  // ends the wait.
  const int silent = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(silent, 4), 0);
  socklen_t length = sizeof address;
  getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);
  const auto began = std::chrono::steady_clock::now();
  const Result timed_out =
      run_on("host=127.0.0.1 port=" + std::to_string(ntohs(address.sin_port)) + " dbname=postgres",
             "list");
  EXPECT_EQ(timed_out.status, 1);
  EXPECT_TRUE(timed_out.err.starts_with("zelvo_runs: cannot reach the central database"))
      << timed_out.err;
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(60));
  close(silent);
}

}  // namespace
}  // namespace zelvo
