// The SiLA server as a child process.
#include "sila_server_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace zelvo::test {

SilaServerProcess::SilaServerProcess(SilaServerOptions options) : options_(std::move(options)) {
  port_ = options_.port;
  start();
}

SilaServerProcess::~SilaServerProcess() { kill(); }

void SilaServerProcess::signal(int signal) const {
  if (pid_ > 0) ::kill(pid_, signal);
}

void SilaServerProcess::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  ::close(output_);
  pid_ = -1;
}

void SilaServerProcess::restart(int port) {
  kill();
  port_ = port;
  start();
}

void SilaServerProcess::start() {
  // The server takes what the instrument has answered shortly after asking; on a loaded
  // machine the simulator can miss that, and the server finds no instrument: once more then.
  try {
    launch();
  } catch (const std::runtime_error&) {
    launch();
  }
}

void SilaServerProcess::launch() {
  int output[2];
  if (::pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  const std::string log = (options_.state / "server.log").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0600);
  std::vector<std::string> words{ZELVO_SILA_SERVER_EXECUTABLE,
                                 "-p",
                                 options_.line,
                                 "--insecure",
                                 "--address",
                                 "127.0.0.1",
                                 "--grpc-port",
                                 std::to_string(port_),
                                 "--state-file",
                                 (options_.state / "sila_server.json").string(),
                                 "--time-scale",
                                 std::to_string(options_.time_scale)};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const int failed = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(output[1]);
  if (failed != 0) {
    ::close(output[0]);
    pid_ = -1;
    throw std::runtime_error("cannot start " + words[0]);
  }
  // The read end stays open while the server runs: a write to a closed pipe would end it.
  output_ = output[0];
  std::string line;
  char c = 0;
  while (::read(output_, &c, 1) == 1 && c != '\n') line += c;
  static const std::regex ready(
      R"(^zelvo_sila_server ready: address \S+ port (\d+) server UUID ([0-9a-f-]{36})$)");
  std::smatch match;
  if (!std::regex_match(line, match, ready)) {
    kill();
    throw std::runtime_error("zelvo_sila_server did not get ready: '" + line + "'");
  }
  port_ = std::stoi(match[1]);
  uuid_ = match[2];
}

}  // namespace zelvo::test
