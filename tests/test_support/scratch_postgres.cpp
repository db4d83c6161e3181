// The test's own PostgreSQL server, through scratch_postgres.py.
#include "scratch_postgres.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <stdexcept>

namespace zelvo::test {
namespace {

// The macro must be a string literal, since it is joined to the rest of the path at compile time.
const char* const script = ZELVO_SOURCE_DIR "/tests/test_support/scratch_postgres.py";

}  // namespace

// The folder comes from mkdtemp with mode 0700; this makes it 0711, so other users can pass
// through it but not list it.
ScratchPostgres::ScratchPostgres() {
  // The server's own user (not root) must reach its folder inside ours.
  std::filesystem::permissions(dir_.path(), std::filesystem::perms::owner_all |
                                                std::filesystem::perms::group_exec |
                                                std::filesystem::perms::others_exec);
  start();
}

// run() throws when the script fails, and an exception leaving a destructor would end the test
// program.
ScratchPostgres::~ScratchPostgres() {
  try {
    stop();
  } catch (const std::exception&) {
    // Already stopped or gone: nothing is left running.
  }
}

// Cuts the "port=" word out of the stored string: "port=5433 user=x" yields "port=5433". When it
// is the last word, end is npos and substr takes the rest. conninfo_ must already contain a port.
std::string ScratchPostgres::conninfo(const std::string& dbname, const std::string& user) const {
  const auto port = conninfo_.find("port=");
  const auto end = conninfo_.find(' ', port);
  return "host=127.0.0.1 " + conninfo_.substr(port, end - port) + " dbname=" + dbname +
         " user=" + user;
}

void ScratchPostgres::stop() { run("stop"); }

void ScratchPostgres::kill() { run("kill"); }

// The script's output is the connection string, read anew at each start; its line end must go
// before other code uses it.
void ScratchPostgres::start() {
  conninfo_ = run("start");
  while (!conninfo_.empty() && conninfo_.back() == '\n') conninfo_.pop_back();
}

// Runs the script with one command on the folder "pg" and returns its standard output, or throws
// unless it exits with 0.
std::string ScratchPostgres::run(const char* command) const {
  int output[2];
  if (pipe(output) != 0) throw std::runtime_error("scratch PostgreSQL: no pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, output[0]);
  posix_spawn_file_actions_addclose(&actions, output[1]);
  const std::string folder = (dir_.path() / "pg").string();
  const char* const arguments[] = {"/usr/bin/python3", script, command, folder.c_str(), nullptr};
  pid_t child = 0;
  const int spawned = posix_spawn(&child, arguments[0], &actions, nullptr,
                                  const_cast<char* const*>(arguments), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Without this the read loop would never see the end of the output, because the parent itself
  // would still hold a write end.
  close(output[1]);
  std::string text;
  std::array<char, 256> buffer{};
  // Skipped when nothing was spawned. A read of 0 bytes ends it, an interrupted read is retried,
  // any other error stops it.
  for (ssize_t got = 0;
       spawned == 0 && (got = read(output[0], buffer.data(), buffer.size())) != 0;) {
    if (got > 0)
      text.append(buffer.data(), static_cast<std::size_t>(got));
    else if (errno != EINTR)
      break;
  }
  close(output[0]);
  int status = 0;
  if (spawned != 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    throw std::runtime_error("scratch PostgreSQL: '" + std::string(command) + "' failed");
  }
  return text;
}

}  // namespace zelvo::test
