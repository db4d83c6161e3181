// The command line of zelvo_runs: which command, on which database, with which options.
// Pure parsing, safe from any thread.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kernel/record/run_records.hpp"

namespace zelvo::runs {

/// A command line that cannot be followed; the message says why.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class Command { help, list, show, export_, plot, prune, central_init };
enum class Format { table, json, csv };

struct Options {
  Command command = Command::help;
  std::string database{};  ///< --db (a file or a connection string), else the default path
  kernel::RunFilter filter{};
  Format format = Format::table;
  std::string id{};                     ///< show, export, plot
  std::optional<std::string> output{};  ///< -o FILE (export: absent = standard output)
  std::optional<long> older_than_days{};
};

/// The usage text of --help.
std::string usage();

/// Reads `arguments` (without the program name). Throws UsageError.
Options parse_command_line(const std::vector<std::string>& arguments);

}  // namespace zelvo::runs
