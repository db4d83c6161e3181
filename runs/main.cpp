// zelvo_runs: lists, shows, exports, plots and prunes the run records, and sets up the lab's
// central ones.
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>

#include "kernel/record/central_schema.hpp"
#include "kernel/record/postgres.hpp"
#include "kernel/record/record_csv.hpp"
#include "kernel/record/record_json.hpp"
#include "kernel/record/run_records.hpp"
#include "plot/run_plot.hpp"
#include "runs/command_line.hpp"
#include "runs/record_text.hpp"

namespace {

using namespace zelvo;

// Carries one command of zelvo_runs from the parsed line to the exit status. main() answers help
// itself and gives the rest to follow(), which opens the records, builds the whole output as one
// string and passes it to write_out(). Errors travel as exceptions: a UsageError from the parser
// ends in status 2, a std::exception from follow() in status 1, each with its message on standard
// error. Because the output is complete before write_out() starts, a run that is not found leaves
// the file named by -o untouched.
constexpr int exit_failure = 1;
constexpr int exit_usage = 2;

/// A run named on the command line that is not in the records.
class NoSuchRun : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

void write_out(const runs::Options& options, const std::string& text) {
  if (!options.output) {
    // A full disk behind a redirection must not pass for a written export.
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout)) {
      throw std::runtime_error(
          fmt::format("the output cannot be written: {}", std::strerror(errno)));
    }
    return;
  }
  // Binary keeps the bytes of a PNG unchanged on platforms that translate line ends. Opening
  // empties an existing file.
  std::ofstream file(*options.output, std::ios::binary);
  file << text;
  // A stream that failed to open or to write stays failed, so this one test covers opening,
  // writing and flushing.
  if (!file.flush()) {
    throw std::runtime_error(
        fmt::format("{}: cannot be written: {}", *options.output, std::strerror(errno)));
  }
}

// Turns an empty find() into an exception, so callers always hold a run; main() reports it with
// status 1.
kernel::RunRecord the_run(kernel::RunRecords& reader, const std::string& id) {
  auto run = reader.find(id);
  if (!run) throw NoSuchRun(fmt::format("no run {} in the records", id));
  return *run;
}

/// Creates or upgrades the central schema and says which it did.
void init_central(const runs::Options& options) {
  kernel::pg::Connection connection(options.database, {.application_name = "zelvo_runs"});
  const std::int64_t found = kernel::init_central(connection);
  const std::int64_t now = kernel::kCentralSchemaVersion;
  // init_central() returns the version it found, and 0 stands for a database that had no run
  // records yet.
  if (found == 0) {
    return write_out(
        options, fmt::format("created the run records version {} in {}\n", now, connection.name()));
  }
  if (found == now) return write_out(options, fmt::format("already at version {}\n", now));
  write_out(options, fmt::format("upgraded from version {} to {}\n", found, now));
}

void follow(const runs::Options& options) {
  // Comes before open_run_records() because the central records may not exist yet.
  if (options.command == runs::Command::central_init) return init_central(options);
  // Pruning is the one command that writes; it still neither makes nor upgrades a records file.
  const auto records = kernel::open_run_records(
      options.database, options.command == runs::Command::prune ? kernel::RecordAccess::prune
                                                                : kernel::RecordAccess::read);
  kernel::RunRecords& reader = *records;
  switch (options.command) {
    case runs::Command::list: {
      const auto listed = reader.list(options.filter);
      if (options.format == runs::Format::json) {
        // The JSON gets its final line end here; run_table() already ends its lines itself.
        return write_out(options, kernel::runs_json(listed, false, 2) + "\n");
      }
      return write_out(options, runs::run_table(listed));
    }
    case runs::Command::show: {
      const auto run = the_run(reader, options.id);
      return write_out(options, options.format == runs::Format::json
                                    ? kernel::run_json(run, false, 2) + "\n"
                                    : runs::run_details(run));
    }
    case runs::Command::export_: {
      const auto run = the_run(reader, options.id);
      // The parser refuses an export without a format, so what is not CSV here is JSON.
      return write_out(options, options.format == runs::Format::csv
                                    ? kernel::samples_csv(run)
                                    : kernel::run_json(run, true, 2) + "\n");
    }
    case runs::Command::plot:
      return write_out(options, plot::plot_run(the_run(reader, options.id),
                                               *plot::picture_format(*options.output)));
    case runs::Command::prune: {
      const std::int64_t day_ms = 24LL * 3600 * 1000;
      const std::int64_t now = kernel::now_utc_ms();
      // More days than have passed since 1970 reach before every run (and would overflow).
      const std::int64_t days = std::min<std::int64_t>(*options.older_than_days, now / day_ms + 1);
      // The cutoff is a time in ms: 30 days reach back 2,592,000,000 ms, and 0 days give now
      // itself. On day 20000 after 1970 the cap is 20001 days, which puts the cutoff just before
      // 1970, below zero.
      const std::size_t removed = reader.prune(now - days * day_ms);
      return write_out(options, fmt::format("{} runs deleted\n", removed));
    }
    // Neither arrives here: main() answers help and central_init returned above. They are listed
    // instead of a default so that a compiler can warn when a new Command has no case.
    case runs::Command::help:
    case runs::Command::central_init:
      break;
  }
}

}  // namespace

int main(int argc, char** argv) {
  runs::Options options;
  try {
    // Skips the program name, which parse_command_line() does not expect.
    options = runs::parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const runs::UsageError& error) {
    std::cerr << "zelvo_runs: " << error.what() << "\nTry 'zelvo_runs --help'.\n";
    return exit_usage;
  }
  // Help that was asked for goes to standard output with status 0, unlike the hint after a wrong
  // command line.
  if (options.command == runs::Command::help) {
    std::cout << runs::usage();
    return 0;
  }
  try {
    follow(options);
  } catch (const std::exception& error) {
    std::cerr << "zelvo_runs: " << error.what() << "\n";
    return exit_failure;
  }
  return 0;
}
