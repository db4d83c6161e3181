// The run records' path and the names of this process, user and machine.
#include "kernel/record/record_origin.hpp"

#include <fmt/format.h>
#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace zelvo::kernel {
namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

std::string first_line(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  return line;
}

/// The start time of process `pid` in clock ticks after boot; empty when it does not run.
std::string start_time(long pid) {
  const std::string stat = first_line(fmt::format("/proc/{}/stat", pid));
  // The command name in parentheses may hold spaces; the fields after it are plain.
  const auto name_end = stat.rfind(')');
  if (name_end == std::string::npos) return {};
  std::istringstream fields(stat.substr(name_end + 1));
  std::string field;
  // Field 22 (starttime) is the 20th after the name.
  for (int i = 0; i < 20 && fields >> field; ++i) {
  }
  return fields ? field : std::string();
}

std::string boot_id() { return first_line("/proc/sys/kernel/random/boot_id"); }

}  // namespace

std::string runs_database_path() {
  if (std::string path = environment("ZELVO_RUNS_DB"); !path.empty()) return path;
  if (std::string data = environment("XDG_DATA_HOME"); !data.empty()) {
    return data + "/zelvo/runs.sqlite";
  }
  if (std::string home = environment("HOME"); !home.empty()) {
    return home + "/.local/share/zelvo/runs.sqlite";
  }
  return {};
}

std::string runs_central_conninfo() { return environment("ZELVO_RUNS_CENTRAL"); }

std::string program_name() { return program_invocation_short_name; }

std::string login_name() {
  const uid_t uid = geteuid();
  std::array<char, 4096> buffer{};
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return found->pw_name;
  }
  return std::to_string(uid);
}

std::string host_name() {
  std::array<char, 256> name{};
  if (gethostname(name.data(), name.size() - 1) != 0) return {};
  return name.data();
}

std::string process_token() {
  const long pid = static_cast<long>(getpid());
  return fmt::format("{0} {1} {2}", boot_id(), pid, start_time(pid));
}

bool process_alive(std::string_view token) {
  std::istringstream fields{std::string(token)};
  std::string boot;
  long pid = 0;
  std::string started;
  if (!(fields >> boot >> pid >> started)) return false;
  return boot == boot_id() && start_time(pid) == started;
}

}  // namespace zelvo::kernel
