// zelvo_runs central init as a program, against a PostgreSQL server of the test's own: what it
// says it did, and what it says to a role that may not.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

#include "kernel/record/postgres.hpp"
#include "scratch_postgres.hpp"

namespace zelvo {
namespace {

struct Outcome {
  int status = -1;
  std::string output;  ///< standard output and error
};

Outcome central_init(const std::string& conninfo) {
  const std::string command =
      std::string(ZELVO_RUNS_PROGRAM) + " central init --db '" + conninfo + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  Outcome outcome;
  std::array<char, 512> buffer{};
  for (std::size_t got = 0; (got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) {
    outcome.output.append(buffer.data(), got);
  }
  const int status = pclose(pipe);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

TEST(central_init_program_test, init_says_what_it_did) {
  const test::ScratchPostgres server;
  const Outcome made = central_init(server.conninfo());
  EXPECT_EQ(made.status, 0);
  EXPECT_EQ(made.output, "created the run records version 1 in " +
                             kernel::pg::safe_name(server.conninfo()) + "\n");
  const Outcome again = central_init(server.conninfo());
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.output, "already at version 1\n");
}

TEST(central_init_program_test, a_role_that_may_not_is_told_who_may) {
  const test::ScratchPostgres server;
  kernel::pg::Connection(server.conninfo()).execute_script("CREATE ROLE pc12 LOGIN");
  const Outcome refused = central_init(server.conninfo("postgres", "pc12"));
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(refused.output.starts_with(
      "zelvo_runs: the role pc12 may not create or upgrade the run records in pc12@127.0.0.1:"))
      << refused.output;
  EXPECT_NE(refused.output.find("as the database's owner with the CREATEROLE attribute, or as a "
                                "superuser (a script failed"),
            std::string::npos)
      << refused.output;
}

}  // namespace
}  // namespace zelvo
