// zelvo_sila_server as a child process for the lab view's tests: plain text (--insecure) on
// 127.0.0.1, on a simulator's line, its state (and so its UUID) in a given folder, logging
// warnings and errors only. Ready once it has printed its line.
//
//   SimulatedInstrument instrument(scaled({}, kTimeScale));
//   SilaServerProcess server({.line = instrument.path(), .state = dir.path()});
//   links.add({.host = "127.0.0.1", .port = server.port()});
//
// Thread safety: one object, one thread (the test's).
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "child_process.hpp"

namespace zelvo::test {

struct SilaServerOptions {
  std::string line;             ///< the instrument's serial line
  std::filesystem::path state;  ///< folder of the state file
  int port = 0;                 ///< 0: a free one
  double time_scale = 2.0;      ///< kernel seconds per real second
};

class SilaServerProcess {
 public:
  /// Starts the server and waits for its ready line. Throws std::runtime_error when it ends
  /// without one.
  explicit SilaServerProcess(SilaServerOptions options);

  int port() const noexcept { return port_; }
  const std::string& uuid() const noexcept { return uuid_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  /// Sends `signal` to the server (SIGSTOP makes it answer nothing until SIGCONT).
  void signal(int signal) const;
  /// Ends the server (SIGTERM) and waits for its end.
  void end();
  /// Ends it when it runs and starts it again with the same state, on `port` (0: a free one).
  void restart(int port);

 private:
  void start();
  void launch();

  SilaServerOptions options_;
  std::unique_ptr<ChildProcess> process_;
  int port_ = 0;
  std::string uuid_;
};

}  // namespace zelvo::test
