// zelvo_runs central init as a program, against a PostgreSQL server of the test's own: what it
// says it did, and what it says to a role that may not.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "kernel/record/postgres.hpp"
#include "scratch_postgres.hpp"
#include "temp_dir.hpp"

namespace zelvo {
namespace {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

Outcome central_init(const std::string& conninfo) {
  const test::TempDir dir;
  const auto out = dir.path() / "out";
  const auto err = dir.path() / "err";
  const std::string command = std::string(ZELVO_RUNS_PROGRAM) + " central init --db '" + conninfo +
                              "' >" + out.string() + " 2>" + err.string();
  const int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(out), read_file(err)};
}

TEST(central_init_program_test, init_says_what_it_did) {
  const test::ScratchPostgres server;
  const Outcome made = central_init(server.conninfo());
  EXPECT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.out, "created the run records version 1 in " +
                          kernel::pg::safe_name(server.conninfo()) + "\n");
  const Outcome again = central_init(server.conninfo());
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "already at version 1\n");
}

TEST(central_init_program_test, a_role_that_may_not_is_told_who_may) {
  const test::ScratchPostgres server;
  kernel::pg::Connection(server.conninfo()).execute_script("CREATE ROLE pc12 LOGIN");
  const Outcome refused = central_init(server.conninfo("postgres", "pc12"));
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_TRUE(refused.err.starts_with(
      "zelvo_runs: the role pc12 may not create or upgrade the run records in pc12@127.0.0.1:"))
      << refused.err;
  EXPECT_NE(refused.err.find("as the database's owner with the CREATEROLE attribute, or as a "
                             "superuser (a script failed"),
            std::string::npos)
      << refused.err;
}

}  // namespace
}  // namespace zelvo
