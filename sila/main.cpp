// zelvo_sila_server: connects to one Zelvo shaker and serves it to SiLA 2 clients until SIGINT or
// SIGTERM. Prints one line on standard output once it serves; logs go to standard error (and
// into the kernel log file with --log), the kernel's lines with them (sila/server_log.hpp). Run by
// systemd, it speaks the notify protocol (service_notify.hpp).
#include <google/protobuf/stubs/logging.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "sila/command_line.hpp"
#include "sila/config_file.hpp"
#include "sila/serial_port_check.hpp"
#include "sila/server.hpp"
#include "sila/server_log.hpp"
#include "sila/server_state.hpp"
#include "sila/service_notify.hpp"
#include "sila/service_status.hpp"

namespace {

// SIGINT and SIGTERM are blocked in every thread and taken by the serving loop in main().
sigset_t ending_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

// Protobuf logs an error of its own for each request whose text is not UTF-8, which any client
// can send at will; the client gets its status, and the log keeps the line for debugging only.
void log_protobuf(google::protobuf::LogLevel, const char*, int, const std::string& message) {
  spdlog::debug("[SILA] protobuf: {}", message);
}

// Where the server of the instrument `serial_number` keeps its state: the state file given, or
// the instrument's folder. With the default options the state file of earlier versions moves
// into the folder of the first instrument that has none yet.
zelvo::sila::StatePlace state_place(const zelvo::sila::CommandLine& line,
                                    const std::string& serial_number) {
  if (line.state_file) return zelvo::sila::place_beside(*line.state_file);
  auto place = zelvo::sila::instrument_place(
      line.state_dir.value_or(zelvo::sila::default_state_dir()), serial_number);
  if (!line.state_dir) {
    zelvo::sila::adopt_shared_state_file(zelvo::sila::shared_state_file(), place);
  }
  return place;
}

}  // namespace

int main(int argc, char** argv) {
  const sigset_t signals = ending_signals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  zelvo::sila::CommandLine line;
  try {
    line = zelvo::sila::parse_command_line({argv + 1, argv + argc});
  } catch (const zelvo::sila::ConfigFileError& error) {
    // The usage text would not help with a file's line.
    std::cerr << "zelvo_sila_server: " << error.what() << "\n";
    return 2;
  } catch (const std::invalid_argument& error) {
    std::cerr << "zelvo_sila_server: " << error.what() << "\n" << zelvo::sila::usage();
    return 2;
  }
  if (line.help) {
    std::cout << zelvo::sila::usage();
    return 0;
  }
  try {
    zelvo::sila::set_up_server_log(line.log, std::getenv("JOURNAL_STREAM"));
  } catch (const std::exception& error) {
    spdlog::error("[SILA] {}", error.what());
    return 1;
  }
  // The kernel's lines (its notices of the run records among them) join the server's log.
  line.connect.log_to_process_log = true;
  google::protobuf::SetLogHandler(&log_protobuf);

  zelvo::Shaker shaker;
  try {
    // Everything that would end the server is checked before the instrument is touched: a
    // server that cannot serve leaves it as it was. Without -sn the instrument's state place is
    // known, and checked, once it is connected.
    if (line.state_file || line.connect.serial_number) {
      line.server.state = state_place(line, line.connect.serial_number.value_or(""));
    }
    const auto files = zelvo::sila::check_options(line.server);
    if (line.connect.port) zelvo::sila::check_serial_port(*line.connect.port);
    // A run found on the instrument (the server was restarted during it) goes on, watched here.
    line.connect.adopt_run = true;
    line.connect.front_end = "sila";
    shaker.connect(line.connect);
    const auto identity = shaker.identity();
    spdlog::info("[SILA] Connected to {} serial number {} on {}", identity.description,
                 identity.serial_number, identity.port);
    if (line.server.state.state_file.empty()) {
      line.server.state = state_place(line, identity.serial_number);
      zelvo::sila::check_state_file(line.server.state.state_file);
    }
    zelvo::sila::Server server(shaker, line.server, files);
    std::cout << "zelvo_sila_server ready: address " << line.server.address << " port "
              << server.port() << " server UUID " << server.uuid() << std::endl;

    // Ready for the service manager once clients can find the server too, or the announcement
    // has given up; a daemon that does not answer holds the start up for this long at most.
    server.announcement_settled(std::chrono::seconds{5});
    const zelvo::sila::ServiceStatus status(shaker);
    const int signal = zelvo::sila::serve_until_signal(
        signals, {.status = [&status] { return status.text(); },
                  .self_check =
                      [&server](std::chrono::milliseconds deadline) {
                        return server.self_check(deadline);
                      }});
    spdlog::info("[SILA] {} received: ending", signal == SIGINT ? "SIGINT" : "SIGTERM");
    server.shutdown();
  } catch (const std::exception& error) {
    spdlog::error("[SILA] {}", error.what());
    std::cerr << "zelvo_sila_server: " << error.what() << "\n";
    return 1;
  }
  // A run in progress goes on on the instrument: closing the line sends nothing.
  shaker.close();
  return 0;
}
