// zelvo_runs run as a program by the tests: its exit status and what it wrote.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace zelvo::test {

struct ProgramResult {
  int status = -1;
  std::string out;
  std::string err;
  bool operator==(const ProgramResult&) const = default;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

/// Runs zelvo_runs (ZELVO_RUNS_PROGRAM) on `database` with `arguments` (shell words), its
/// standard output into `out` and its standard error into `err`.
inline ProgramResult run_zelvo_runs(const std::string& database, const std::string& arguments,
                                    const std::filesystem::path& out,
                                    const std::filesystem::path& err) {
  const std::string command = std::string(ZELVO_RUNS_PROGRAM) + " --db '" + database + "' " +
                              arguments + " >" + out.string() + " 2>" + err.string();
  const int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1,
          std::filesystem::is_regular_file(out) ? read_file(out) : "", read_file(err)};
}

}  // namespace zelvo::test
