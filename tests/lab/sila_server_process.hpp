// zelvo_sila_server as a child process for the lab view's tests: plain text (--insecure) on
// 127.0.0.1, on a simulator's line, its state (and so its UUID) in a given folder, its log in a
// file there. Ready once it has printed its line.
//
//   SimulatedInstrument instrument(scaled({}, kTimeScale));
//   SilaServerProcess server({.line = instrument.path(), .state = dir.path()});
//   links.add({.host = "127.0.0.1", .port = server.port()});
//
// Thread safety: one object, one thread (the test's).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace zelvo::test {

struct SilaServerOptions {
  std::string line;             ///< the instrument's serial line
  std::filesystem::path state;  ///< folder of the state file and the log
  int port = 0;                 ///< 0: a free one
  double time_scale = 2.0;      ///< kernel seconds per real second
};

class SilaServerProcess {
 public:
  /// Starts the server and waits for its ready line. Throws std::runtime_error when it ends
  /// without one.
  explicit SilaServerProcess(SilaServerOptions options);
  /// Kills the server when it runs.
  ~SilaServerProcess();
  SilaServerProcess(const SilaServerProcess&) = delete;
  SilaServerProcess& operator=(const SilaServerProcess&) = delete;

  int port() const noexcept { return port_; }
  const std::string& uuid() const noexcept { return uuid_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  /// Sends `signal` to the server (SIGKILL ends it at once, SIGSTOP makes it answer nothing).
  void signal(int signal) const;
  /// Kills the server and waits for its end.
  void kill();
  /// Starts it again with the same state, on `port` (0: a free one).
  void restart(int port);

 private:
  void start();
  void launch();

  SilaServerOptions options_;
  pid_t pid_ = -1;
  int output_ = -1;  // the server's standard output
  int port_ = 0;
  std::string uuid_;
};

}  // namespace zelvo::test
