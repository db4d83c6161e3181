// The serving loop as the service manager hears it: the messages of the notify protocol on a
// datagram socket of the test's own, keep-alives only while the injected self-check passes, and
// a loop that sends nothing without $NOTIFY_SOCKET.
#include "sila/service_notify.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

#include "log_capture.hpp"
#include "scoped_environment.hpp"
#include "temp_dir.hpp"

namespace zelvo::sila {
namespace {

using namespace std::chrono_literals;

// A datagram socket bound in a temporary folder, where the service manager's would be.
class NotifySocket {
 public:
  NotifySocket() : path_(dir_.path() / "notify") {
    socket_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const auto address = address_of();
    if (socket_ < 0 ||
        ::bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      throw std::system_error(errno, std::generic_category(), path_.string());
    }
  }
  ~NotifySocket() { ::close(socket_); }
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  const std::filesystem::path& path() const { return path_; }

  /// Sends `message` to the socket from a socket of its own, as a marker among the loop's.
  void mark(const std::string& message) const {
    const int sender = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const auto address = address_of();
    ::sendto(sender, message.data(), message.size(), 0, reinterpret_cast<const sockaddr*>(&address),
             sizeof address);
    ::close(sender);
  }

  /// Reads messages (one entry per line) until `done` holds for what has come so far; fails the
  /// test after a minute.
  const std::vector<std::string>& read_until(
      const std::function<bool(const std::vector<std::string>&)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!done(messages_)) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "not there: " << testing::PrintToString(messages_);
        break;
      }
      pollfd readable{.fd = socket_, .events = POLLIN, .revents = 0};
      if (::poll(&readable, 1, 100) <= 0) continue;
      char datagram[4096];
      const auto size = ::recv(socket_, datagram, sizeof datagram, 0);
      if (size <= 0) continue;
      std::istringstream lines(std::string(datagram, static_cast<std::size_t>(size)));
      for (std::string line; std::getline(lines, line);) messages_.push_back(line);
    }
    return messages_;
  }

 private:
  sockaddr_un address_of() const {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    return address;
  }

  test::TempDir dir_;
  std::filesystem::path path_;
  int socket_ = -1;
  std::vector<std::string> messages_;
};

std::size_t count(const std::vector<std::string>& messages, const std::string& message) {
  return static_cast<std::size_t>(std::count(messages.begin(), messages.end(), message));
}

// The loop on a thread of its own that blocks SIGUSR1, its ending signal; end() sends it. The
// signal is sent only once the loop has said READY=1, after the mask is set.
class LoopThread {
 public:
  explicit LoopThread(ServingLoop loop)
      : thread_([this, loop = std::move(loop)] {
          sigset_t ending;
          sigemptyset(&ending);
          sigaddset(&ending, SIGUSR1);
          pthread_sigmask(SIG_BLOCK, &ending, nullptr);
          masked_.set_value();
          ended_with_ = serve_until_signal(ending, loop);
        }) {
    masked_.get_future().wait();
  }
  ~LoopThread() {
    if (thread_.joinable()) end();
  }
  LoopThread(const LoopThread&) = delete;
  LoopThread& operator=(const LoopThread&) = delete;

  /// Ends the loop; the signal it returned.
  int end() {
    pthread_kill(thread_.native_handle(), SIGUSR1);
    thread_.join();
    return ended_with_;
  }

 private:
  std::promise<void> masked_;
  int ended_with_ = 0;
  std::thread thread_;
};

TEST(service_notify_test, keep_alives_go_out_only_while_the_self_check_passes) {
  NotifySocket socket;
  const test::ScopedEnvironment notify_socket("NOTIFY_SOCKET", socket.path().string());
  const test::ScopedEnvironment watchdog("WATCHDOG_USEC", "100000");
  test::LogCapture log;
  std::atomic<bool> passing{true};
  std::mutex status_mutex;
  std::string status = "Shaker 412 on /dev/ttyUSB0: idle";  // guarded by status_mutex
  LoopThread loop(
      {.status =
           [&] {
             std::lock_guard lock(status_mutex);
             return status;
           },
       .self_check = [&](std::chrono::milliseconds deadline) -> std::optional<std::string> {
         EXPECT_EQ(deadline, 25ms);
         const bool passes = passing.load();
         socket.mark(passes ? "CHECK pass" : "CHECK fail");
         if (passes) return std::nullopt;
         return "the server's own call failed";
       },
       .status_period = 10ms});

  socket.read_until([](const auto& seen) { return count(seen, "WATCHDOG=1") >= 2; });
  passing = false;
  socket.read_until([](const auto& seen) { return count(seen, "CHECK fail") >= 3; });
  {
    std::lock_guard lock(status_mutex);
    status = "Shaker 412 on /dev/ttyUSB0: shaking at 500 rpm";
  }
  passing = true;
  socket.read_until([](const auto& seen) {
    return std::find(std::find(seen.begin(), seen.end(), "CHECK fail"), seen.end(), "WATCHDOG=1") !=
               seen.end() &&
           count(seen, "STATUS=Shaker 412 on /dev/ttyUSB0: shaking at 500 rpm") == 1;
  });
  EXPECT_EQ(loop.end(), SIGUSR1);
  const auto& all = socket.read_until([](const auto& seen) { return count(seen, "STOPPING=1"); });

  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.front(), "READY=1");
  EXPECT_EQ(all.back(), "STOPPING=1");
  // Each check's answer comes before the next check: a keep-alive after each pass, none after
  // a failure.
  std::vector<std::string> checks;
  std::copy_if(all.begin(), all.end(), std::back_inserter(checks),
               [](const std::string& m) { return m.starts_with("CHECK") || m == "WATCHDOG=1"; });
  for (std::size_t i = 0; i < checks.size(); ++i) {
    if (checks[i] == "CHECK pass") {
      EXPECT_TRUE(i + 1 < checks.size() && checks[i + 1] == "WATCHDOG=1") << i;
    } else if (checks[i] == "CHECK fail") {
      EXPECT_FALSE(i + 1 < checks.size() && checks[i + 1] == "WATCHDOG=1") << i;
    } else {
      EXPECT_TRUE(i > 0 && checks[i - 1] == "CHECK pass") << i;
    }
  }
  std::vector<std::string> statuses;
  std::copy_if(all.begin(), all.end(), std::back_inserter(statuses),
               [](const std::string& m) { return m.starts_with("STATUS="); });
  EXPECT_EQ(statuses,
            (std::vector<std::string>{"STATUS=Shaker 412 on /dev/ttyUSB0: idle",
                                      "STATUS=Shaker 412 on /dev/ttyUSB0: shaking at 500 rpm"}));
  const auto lines = log.lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) {
                            return line.starts_with("[E] ") &&
                                   line.ends_with(": the server's own call failed");
                          }),
            1)
      << testing::PrintToString(lines);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) {
                            return line.find("passes again") != std::string::npos;
                          }),
            1)
      << testing::PrintToString(lines);
}

TEST(service_notify_test, without_a_notify_socket_it_only_waits_for_its_signal) {
  const test::ScopedEnvironment notify_socket("NOTIFY_SOCKET", "");
  const test::ScopedEnvironment watchdog("WATCHDOG_USEC", "100000");
  std::atomic<int> asked{0};
  LoopThread loop({.status =
                       [&] {
                         ++asked;
                         return std::string("idle");
                       },
                   .self_check = [&](std::chrono::milliseconds) -> std::optional<std::string> {
                     ++asked;
                     return std::nullopt;
                   },
                   .status_period = 10ms});
  // Time for many a status and check, were they asked for.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(loop.end(), SIGUSR1);
  EXPECT_EQ(asked.load(), 0);
}

}  // namespace
}  // namespace zelvo::sila
