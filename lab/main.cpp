// zelvo_lab: the lab view. Follows every SiLA server it is given or finds, serves the page until
// SIGINT or SIGTERM, and adds users to its users file.
//
// Exit status: 0 after a signal (or help, version, a user added), 2 for a wrong option or file
// (on the command line or in a configuration file), 1 for anything else that stops it.
#include <signal.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>
#include <systemd/sd-daemon.h>

#include <csignal>
#include <iostream>
#include <optional>

#include "kernel/record/record_origin.hpp"
#include "lab/command_line.hpp"
#include "lab/control_routes.hpp"
#include "lab/discovery.hpp"
#include "lab/lab_model.hpp"
#include "lab/password_prompt.hpp"
#include "lab/server_links.hpp"
#include "lab/trust.hpp"
#include "lab/users.hpp"
#include "lab/web_server.hpp"
#include "support/config_file.hpp"

namespace {

using namespace zelvo;

constexpr int exit_failure = 1;
constexpr int exit_usage = 2;

// A wrong file given by an option: status 2, as a wrong option.
class WrongFile : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The log goes to standard error with its level (the service manager's journal keeps it);
// standard output carries the ready line alone.
void set_up_log(spdlog::level::level_enum level) {
  auto log = spdlog::stderr_logger_mt("zelvo_lab");
  log->set_pattern("%l: %v");
  log->set_level(level);
  spdlog::set_default_logger(std::move(log));
}

std::optional<std::string> records_of(const lab::ServeOptions& options) {
  if (options.records) return options.records;
  if (std::string central = kernel::runs_central_conninfo(); !central.empty()) return central;
  if (std::string file = kernel::runs_database_path(); !file.empty()) return file;
  return std::nullopt;
}

// SIGINT and SIGTERM, blocked in every thread (those started later inherit the mask) and taken
// by wait_for_stop() alone.
sigset_t stop_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

void wait_for_stop(const sigset_t& signals) {
  int taken = 0;
  while (sigwait(&signals, &taken) != 0) {
  }
  spdlog::info("stopping on {}", taken == SIGINT ? "SIGINT" : "SIGTERM");
}

int serve(const lab::ServeOptions& options) {
  set_up_log(options.log_level);
  std::optional<lab::Users> users;
  std::optional<lab::Trust> trust;
  try {
    if (options.users) users = lab::Users::read(*options.users);
    trust.emplace(options.trust);
  } catch (const std::invalid_argument& wrong) {
    throw WrongFile(wrong.what());
  }
  const sigset_t signals = stop_signals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // A browser that goes while the page is written to it over TLS must not end the program.
  std::signal(SIGPIPE, SIG_IGN);

  lab::LabModel model;
  lab::ServerLinks links(model, *trust);
  for (const lab::Endpoint& endpoint : options.servers) links.add(endpoint);
  std::optional<lab::Discovery> discovery;
  if (options.discovery) {
    discovery.emplace(lab::DiscoveryCallbacks{
        .found = [&links](const lab::Endpoint& endpoint) { links.add(endpoint); },
        .lost =
            [&links](const lab::Endpoint& endpoint) {
              if (endpoint.uuid) links.withdraw(*endpoint.uuid);
            },
    });
  }
  lab::ControlRoutes routes({.allow_control = options.allow_control,
                             .users = users ? &*users : nullptr,
                             .certificate_login = options.https_client_ca.has_value()},
                            model, links);
  lab::WebServer web(
      {.address = options.http_address,
       .port = options.http_port,
       .https_cert = options.https_cert,
       .https_key = options.https_key,
       .https_client_ca = options.https_client_ca,
       .records = records_of(options)},
      model, [&routes](httplib::Server& server) { lab::add_control_routes(server, routes); });
  std::cout << "zelvo_lab ready: " << web.url() << std::endl;
  sd_notify(0, "READY=1");

  wait_for_stop(signals);
  sd_notify(0, "STOPPING=1");
  // The event streams end first; the web server, the discovery and the links then stop and
  // join in the reverse order of their start.
  model.close();
  return 0;
}

int add_user(const lab::AddUser& command) {
  std::error_code unused;
  if (command.users == lab::default_users_file()) {
    std::filesystem::create_directories(command.users.parent_path(), unused);
  }
  const std::string password = lab::read_new_password();
  lab::add_user(command.users, command.name, password);
  std::cout << "zelvo_lab: " << command.name << " can log in (" << command.users.string() << ")\n";
  return 0;
}

struct Run {
  int operator()(const lab::ServeOptions& options) const { return serve(options); }
  int operator()(const lab::AddUser& command) const { return add_user(command); }
  int operator()(lab::ShowHelp) const {
    std::cout << lab::usage();
    return 0;
  }
  int operator()(lab::ShowVersion) const {
    std::cout << "zelvo_lab " ZELVO_VERSION "\n";
    return 0;
  }
};

}  // namespace

int main(int argc, char** argv) {
  lab::Command command;
  try {
    command = lab::parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const support::ConfigFileError& wrong) {
    std::cerr << "zelvo_lab: " << wrong.what() << "\n";
    return exit_usage;
  } catch (const std::invalid_argument& wrong) {
    std::cerr << "zelvo_lab: " << wrong.what() << "\nTry 'zelvo_lab --help'.\n";
    return exit_usage;
  }
  try {
    return std::visit(Run{}, command);
  } catch (const lab::UsersFileError& wrong) {
    std::cerr << "zelvo_lab: " << wrong.what() << "\n";
    return exit_usage;
  } catch (const WrongFile& wrong) {
    std::cerr << "zelvo_lab: " << wrong.what() << "\n";
    return exit_usage;
  } catch (const std::exception& failure) {
    std::cerr << "zelvo_lab: " << failure.what() << "\n";
    return exit_failure;
  }
}
