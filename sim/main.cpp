// zelvo_sim: serves one simulated instrument on a pseudo-terminal until SIGINT or SIGTERM.
// The first line on standard output is the slave path; standard input carries control requests.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "sim/command_line.hpp"
#include "sim/control_channel.hpp"
#include "sim/simulator.hpp"

namespace {

using zelvo::sim::Simulator;

// A symlink to the slave path. An existing symlink at the place is replaced; any other file is
// left alone. Removed again on destruction if it still points to our line.
class Link {
 public:
  Link(const std::string& place, const std::string& target) : place_(place), target_(target) {
    struct stat info {};
    if (::lstat(place.c_str(), &info) == 0 && !S_ISLNK(info.st_mode)) {
      throw std::runtime_error(place + " exists and is not a symlink; not replacing it");
    }
    const std::string temporary = place + ".zelvo_sim." + std::to_string(::getpid());
    if (::symlink(target.c_str(), temporary.c_str()) != 0 ||
        ::rename(temporary.c_str(), place.c_str()) != 0) {
      const int error = errno;
      ::unlink(temporary.c_str());
      throw std::system_error(error, std::generic_category(), "cannot place link " + place);
    }
  }
  ~Link() {
    char pointed[4096];
    const ssize_t length = ::readlink(place_.c_str(), pointed, sizeof pointed);
    if (length >= 0 && std::string(pointed, static_cast<std::size_t>(length)) == target_) {
      ::unlink(place_.c_str());
    }
  }
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

 private:
  std::string place_;
  std::string target_;
};

// Blocks SIGINT and SIGTERM for every thread and returns a descriptor that reports them.
int termination_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  if (::pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) {
    throw std::runtime_error("cannot block signals");
  }
  const int fd = ::signalfd(-1, &signals, SFD_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "signalfd");
  return fd;
}

// Answers control requests from standard input until a termination signal arrives.
void serve_control_channel(Simulator& simulator, int signal_fd) {
  bool input_open = true;
  std::string pending;
  for (;;) {
    pollfd fds[2] = {{signal_fd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    if (::poll(fds, input_open ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "poll");
    }
    if (fds[0].revents & POLLIN) return;
    if (!input_open || !(fds[1].revents & (POLLIN | POLLHUP))) continue;
    char buffer[512];
    const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (count <= 0) {
      input_open = false;  // the simulator keeps serving without a control channel
      continue;
    }
    pending.append(buffer, static_cast<std::size_t>(count));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      std::cout << zelvo::sim::apply_control_line(simulator, pending.substr(0, end)) << std::flush;
      pending.erase(0, end + 1);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  zelvo::sim::Options options;
  try {
    options = zelvo::sim::parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::invalid_argument& error) {
    std::cerr << "zelvo_sim: " << error.what() << "\n" << zelvo::sim::usage();
    return 2;
  }
  if (options.help) {
    std::cout << zelvo::sim::usage();
    return 0;
  }
  try {
    const int signal_fd = termination_signals();
    Simulator simulator(options.config);
    std::optional<Link> link;
    if (options.link) link.emplace(*options.link, simulator.slave_path());
    for (const std::string& request : options.faults) {
      const std::string answer = zelvo::sim::apply_control_line(simulator, request);
      if (answer.starts_with("error"))
        throw std::runtime_error("--fault " + request + ": " + answer);
    }
    std::cout << simulator.slave_path() << std::endl;
    serve_control_channel(simulator, signal_fd);
    ::close(signal_fd);
  } catch (const std::exception& error) {
    std::cerr << "zelvo_sim: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
