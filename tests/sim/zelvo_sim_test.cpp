// The zelvo_sim program as another process uses it: printed path, symlink, control channel on
// standard input, options, and its end on SIGTERM.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pty_client.hpp"

extern char** environ;

namespace zelvo::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// zelvo_sim running as a child process, its standard input and output on pipes.
class SimProcess {
 public:
  explicit SimProcess(const std::vector<std::string>& options) {
    int to_child[2];
    int from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> words{ZELVO_SIM_EXECUTABLE};
    words.insert(words.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const int failed = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    input_ = to_child[1];
    output_ = from_child[0];
    if (failed != 0) throw std::runtime_error("posix_spawn");
  }

  ~SimProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(input_);
    ::close(output_);
  }

  /// The next line of standard output without its newline; empty after 5 s of nothing.
  std::string read_line() {
    std::string line;
    char c = 0;
    for (;;) {
      pollfd pfd{output_, POLLIN, 0};
      if (::poll(&pfd, 1, 5000) != 1 || ::read(output_, &c, 1) != 1 || c == '\n') return line;
      line += c;
    }
  }

  /// Sends one control request and returns the first line of the answer.
  std::string request(const std::string& line) {
    const std::string text = line + "\n";
    if (::write(input_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return {};
    return read_line();
  }

  /// Sends `signal` and returns the exit status, or -1 when the process did not exit normally.
  int stop(int signal) {
    ::kill(pid_, signal);
    return wait();
  }

  /// Waits for the end of the process; its exit status, or -1 when it did not exit normally.
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
};

fs::path scratch_dir() {
  const fs::path dir = fs::temp_directory_path() / ("zelvo_sim_test_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir;
}

TEST(zelvo_sim_test, ServesThePrintedLineThroughItsLinkUntilSigterm) {
  const fs::path link = scratch_dir() / "zelvo0";
  SimProcess sim({"--link", link.string(), "--serial", "0099", "--no-clamp"});
  const std::string path = sim.read_line();
  ASSERT_TRUE(path.starts_with("/dev/pts/")) << path;
  EXPECT_EQ(fs::read_symlink(link).string(), path);

  PtyClient client(link.string());
  EXPECT_NE(client.query("v").find("Z.MTP-"), std::string::npos);
  EXPECT_EQ(client.query("getSerial"), "0099\r\n");
  EXPECT_EQ(client.query("ges"), "u\r\n");

  EXPECT_EQ(sim.request("error 305"), "ok");
  // The message is on the line by the answer: a client's next command finds it waiting.
  pollfd waiting{.fd = client.fd(), .events = POLLIN, .revents = 0};
  EXPECT_EQ(::poll(&waiting, 1, 0), 1);
  EXPECT_EQ(client.read_line(), "e 305\r\n");
  EXPECT_TRUE(sim.request("state").find("errors=305") != std::string::npos);
  EXPECT_TRUE(sim.request("error 12").starts_with("error: "));
  EXPECT_TRUE(sim.request("explode").starts_with("error: "));

  EXPECT_EQ(sim.stop(SIGTERM), 0);
  EXPECT_FALSE(fs::is_symlink(link));
}

TEST(zelvo_sim_test, AppliesStartFaultsAndKeepsServingWithoutControlInput) {
  SimProcess sim({"--fault", "refuse", "--start-shaking", "700"});
  PtyClient client(sim.read_line());
  EXPECT_EQ(client.query("gsst"), "e\r\n");
  EXPECT_EQ(client.query("gsst"), "0\r\n");
  EXPECT_EQ(sim.stop(SIGINT), 0);
}

TEST(zelvo_sim_test, RejectsBadOptionsWithoutServing) {
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"},
      {"--serial"},
      {"--serial", "12a"},
      {"--speed-range", "500"},
      {"--time-scale", "0"},
      {"--start-shaking", "500", "--start-clamp-open"},
      {"--no-temp", "--start-heater-on"},
  };
  for (const std::vector<std::string>& options : cases) {
    SimProcess sim(options);
    EXPECT_EQ(sim.read_line(), "") << options.front();
    EXPECT_EQ(sim.wait(), 2) << options.front();
  }
}

TEST(zelvo_sim_test, LeavesAFileThatIsNoSymlinkAlone) {
  const fs::path file = scratch_dir() / "not_a_link";
  std::ofstream(file) << "keep me";
  SimProcess sim({"--link", file.string()});
  EXPECT_EQ(sim.read_line(), "");
  EXPECT_EQ(sim.wait(), 1);
  std::ifstream in(file);
  std::string content;
  std::getline(in, content);
  EXPECT_EQ(content, "keep me");
}

}  // namespace
}  // namespace zelvo::test
