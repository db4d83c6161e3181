// The SiLA server as a child process.
#include "sila_server_process.hpp"

#include <regex>
#include <stdexcept>

namespace zelvo::test {

SilaServerProcess::SilaServerProcess(SilaServerOptions options)
    : options_(std::move(options)), port_(options_.port) {
  start();
}

void SilaServerProcess::signal(int signal) const {
  if (process_) process_->signal(signal);
}

void SilaServerProcess::end() { process_.reset(); }

void SilaServerProcess::restart(int port) {
  end();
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
  process_ = std::make_unique<ChildProcess>(std::vector<std::string>{
      ZELVO_SILA_SERVER_EXECUTABLE, "-p", options_.line, "--insecure", "--address", "127.0.0.1",
      "--grpc-port", std::to_string(port_), "--state-file",
      (options_.state / "sila_server.json").string(), "--time-scale",
      std::to_string(options_.time_scale), "--log-level", "warning"});
  const std::string line = process_->read_line(std::chrono::seconds(60)).value_or("");
  static const std::regex ready(
      R"(^zelvo_sila_server ready: address \S+ port (\d+) server UUID ([0-9a-f-]{36})$)");
  std::smatch match;
  if (!std::regex_match(line, match, ready)) {
    process_.reset();
    throw std::runtime_error("zelvo_sila_server did not get ready: '" + line + "'");
  }
  port_ = std::stoi(match[1]);
  uuid_ = match[2];
}

}  // namespace zelvo::test
