// Child processes of the lab tests.
#include "child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

// Starts programs with posix_spawnp and collects their exit status. ChildProcess reads the
// program's output through a pipe and keeps unread text in buffered_, while run discards the
// output and waits at once. Both rest on spawn and wait_for. Once status_ is set the process has
// been waited for, and its pid is not signalled again.
extern char** environ;

namespace zelvo::test {
namespace {

pid_t spawn(const std::vector<std::string>& argv, int output) {
  std::vector<char*> arguments;
  for (const auto& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
  // posix_spawnp finds the end of the arguments by this null pointer.
  arguments.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output >= 0) {
    posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = -1;
  const int failed =
      ::posix_spawnp(&pid, arguments[0], &actions, nullptr, arguments.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number instead of setting errno.
  if (failed != 0) throw std::system_error(failed, std::generic_category(), "spawning " + argv[0]);
  return pid;
}

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A process ended by SIGTERM (15) gives 143.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
  int pipe[2];
  // Close-on-exec keeps the pipe's own descriptors out of spawned programs; the duplicate made as
  // standard output stays open.
  if (::pipe2(pipe, O_CLOEXEC) != 0)
    throw std::system_error(errno, std::generic_category(), "pipe");
  // The destructor does not run when a constructor throws, so both ends are closed here.
  try {
    pid_ = spawn(argv, pipe[1]);
  } catch (...) {
    ::close(pipe[0]);
    ::close(pipe[1]);
    throw;
  }
  ::close(pipe[1]);
  output_ = pipe[0];
}

ChildProcess::~ChildProcess() {
  end();
  ::close(output_);
}

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Buffered lines go first, so one read holding several lines serves several calls, even with a
    // zero timeout.
    if (const auto end = buffered_.find('\n'); end != std::string::npos) {
      std::string line = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd readable{.fd = output_, .events = POLLIN, .revents = 0};
    // A timeout or an interrupted poll goes back to the deadline check.
    if (::poll(&readable, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[512];
    const ssize_t got = ::read(output_, chunk, sizeof chunk);
    if (got <= 0) return std::nullopt;
    buffered_.append(chunk, static_cast<std::size_t>(got));
  }
}

int ChildProcess::end() {
  // After the wait the system may give the pid to another process, so a second call only returns
  // the stored status.
  if (!status_) {
    ::kill(pid_, SIGTERM);
    status_ = wait_for(pid_);
  }
  return *status_;
}

void ChildProcess::signal(int signal) const {
  if (!status_) ::kill(pid_, signal);
}

int run(const std::vector<std::string>& argv) { return wait_for(spawn(argv, -1)); }

}  // namespace zelvo::test
