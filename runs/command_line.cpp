// Parsing the command line of zelvo_runs.
#include "runs/command_line.hpp"

#include <algorithm>
#include <charconv>
#include <map>

#include "kernel/record/postgres.hpp"
#include "kernel/record/record_origin.hpp"
#include "plot/run_plot.hpp"

namespace zelvo::runs {
namespace {

// Turns the arguments of zelvo_runs into one Options value, or throws UsageError for a line that
// cannot be followed. parse_command_line() walks the arguments once with a single index: first
// --db and help, then the command word, then that command's options and id. Checks that need the
// whole line come last, since options may stand in any order. The tables commands and allowed
// decide which words are known, while whole_number() and utc_time() turn option values into
// numbers. An option added to allowed also needs a branch in the parser, or it is accepted without
// effect.
long whole_number(const std::string& option, const std::string& text) {
  long value = 0;
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that is no digit, so "12x" yields 12 with end before
  // the x; comparing end with the end of the text rejects it. Empty text and a number too large
  // for long come back as failure, and "-5" parses but falls to the sign test.
  if (failure != std::errc() || end != text.data() + text.size() || value < 0) {
    throw UsageError(option + " takes a whole number of 0 or more, not \"" + text + "\"");
  }
  return value;
}

// An empty result of parse_iso_utc() becomes a UsageError that quotes the option, the accepted
// forms and the text given.
std::int64_t utc_time(const std::string& option, const std::string& text) {
  const auto ms = kernel::parse_iso_utc(text);
  if (!ms) {
    throw UsageError(option + " takes a UTC time that exists, as " +
                     std::string(kernel::kIsoUtcForms) + " (such as 2026-12-16T09:30), not \"" +
                     text + "\"");
  }
  return *ms;
}

// "central" is only the first of two words; parse_command_line() checks for "init" after it. Help
// has no entry because it is reached through -h or --help. Each command here needs an entry in
// allowed too, even an empty one, since allowed.at() throws std::out_of_range otherwise.
const std::map<std::string, Command> commands{
    {"list", Command::list}, {"show", Command::show},   {"export", Command::export_},
    {"plot", Command::plot}, {"prune", Command::prune}, {"central", Command::central_init}};

/// Which options each command takes, beside --db.
const std::map<Command, std::vector<std::string>> allowed{
    {Command::list,
     {"--serial", "--front-end", "--host", "--since", "--until", "--limit", "--json"}},
    {Command::show, {"--json"}},
    {Command::export_, {"--csv", "--json", "-o"}},
    {Command::plot, {"-o"}},
    {Command::prune, {"--older-than"}},
    {Command::central_init, {}}};

// An option not named here consumes the argument after it, so a new flag without a value must be
// added or it swallows its neighbour.
bool takes_value(const std::string& option) { return option != "--json" && option != "--csv"; }

}  // namespace

// Written by hand: a change to commands, allowed or the defaults has to be repeated here.
std::string usage() {
  return "Usage: zelvo_runs [--db FILE|CONNINFO] COMMAND [OPTION ...]\n"
         "Shows the run records that the Zelvo programs (panel, SiLA server, Python, embedding\n"
         "programs) keep of every run: a PC's own file, or the lab's central database.\n"
         "\n"
         "Commands:\n"
         "  list                  the runs, newest first, as a table (all of them unless\n"
         "                        --limit is given)\n"
         "      --serial SN       only runs on the instrument with this serial number\n"
         "      --front-end NAME  only runs from panel, sila, python or embed\n"
         "      --host HOST       only runs made on the PC named HOST\n"
         "      --since TIME      only runs started at or after TIME (UTC, 2026-12-16[T09:30])\n"
         "      --until TIME      only runs started before TIME\n"
         "      --limit N         only the newest N runs\n"
         "      --json            as JSON instead of a table\n"
         "  show ID [--json]      one run: instrument, origin, set values, end, warnings\n"
         "  export ID --csv       the run's samples as CSV\n"
         "  export ID --json      the whole record as JSON\n"
         "      -o FILE           into FILE instead of standard output\n"
         "  plot ID -o FILE       speed and temperature over time, as FILE.svg or FILE.png\n"
         "  prune --older-than DAYS\n"
         "                        deletes the ended runs started more than DAYS days ago\n"
         "                        (the one command that writes to the records; in a central\n"
         "                        database only its administrator may)\n"
         "  central init --db CONNINFO\n"
         "                        creates or upgrades the lab's central run records in the\n"
         "                        PostgreSQL database CONNINFO (as its administrator)\n"
         "\n"
         "ID is a run's id or its beginning (as long as it names one run).\n"
         "\n"
         "Options:\n"
         "  --db FILE             the run records (default $ZELVO_RUNS_DB, else\n"
         "                        $XDG_DATA_HOME/zelvo/runs.sqlite, else\n"
         "                        ~/.local/share/zelvo/runs.sqlite)\n"
         "  --db CONNINFO         the lab's central database, a libpq connection string\n"
         "                        (postgresql://reader@db.lab/zelvo?sslmode=verify-full or\n"
         "                        \"host=db.lab dbname=zelvo\"); its password goes in ~/.pgpass,\n"
         "                        never in CONNINFO\n"
         "  -h, --help            this text\n"
         "\n"
         "Exit status: 0 done, 1 no such run or the records cannot be read, 2 a wrong command "
         "line.\n";
}

Options parse_command_line(const std::vector<std::string>& arguments) {
  // The default path stands until a --db replaces it; when --db is given twice, the later one
  // wins.
  Options options{.database = kernel::runs_database_path()};
  std::size_t at = 0;
  // Moves the shared index onto the value, so the loop's own ++at then steps past it: in "list
  // --limit 5" the index goes from --limit to 5. The value is taken as it is, even when it begins
  // with a dash.
  const auto value_of = [&](const std::string& option) -> std::string {
    if (at + 1 >= arguments.size()) throw UsageError(option + " needs a value");
    return arguments[++at];
  };
  // Ahead of the command only --db and help are understood. Anything else ends this loop and is
  // looked up as the command, so "--json list" fails with unknown command "--json".
  for (; at < arguments.size(); ++at) {
    const std::string& argument = arguments[at];
    // Returns fresh Options, dropping what was read so far and leaving the rest of the line
    // unchecked.
    if (argument == "-h" || argument == "--help") return {.command = Command::help};
    if (argument != "--db") break;
    options.database = value_of(argument);
  }
  if (at == arguments.size()) throw UsageError("no command given");
  const auto command = commands.find(arguments[at]);
  if (command == commands.end()) throw UsageError("unknown command \"" + arguments[at] + "\"");
  options.command = command->second;
  if (options.command == Command::central_init) {
    // Steps onto the word after "central"; the size test comes first so that a bare "central" does
    // not read past the end. The index stays on "init", which the next loop skips like any command
    // word.
    if (++at == arguments.size() || arguments[at] != "init") {
      throw UsageError("central takes the command init");
    }
  }
  const bool needs_id = options.command == Command::show || options.command == Command::export_ ||
                        options.command == Command::plot;
  for (++at; at < arguments.size(); ++at) {
    const std::string& option = arguments[at];
    if (option == "-h" || option == "--help") return {.command = Command::help};
    if (!option.starts_with("-")) {
      // Refuses an id for a command that takes none ("prune abc") as well as a second id.
      if (!needs_id || !options.id.empty()) throw UsageError("unexpected \"" + option + "\"");
      options.id = option;
      continue;
    }
    const auto& known = allowed.at(options.command);
    // --db is accepted after every command, so it is tested apart from the command's own list.
    if (option != "--db" && std::find(known.begin(), known.end(), option) == known.end()) {
      throw UsageError("unknown option \"" + option + "\" for " + command->first);
    }
    // Read before the branches so that the index moves on the same way for each option; flags get
    // an empty string they do not use.
    const std::string value = takes_value(option) ? value_of(option) : std::string();
    if (option == "--db") {
      options.database = value;
    } else if (option == "--serial") {
      options.filter.serial_number = value;
    } else if (option == "--front-end") {
      options.filter.front_end = value;
    } else if (option == "--host") {
      options.filter.host = value;
    } else if (option == "--since") {
      options.filter.since_ms = utc_time(option, value);
    } else if (option == "--until") {
      options.filter.until_ms = utc_time(option, value);
    } else if (option == "--limit") {
      options.filter.limit = static_cast<std::size_t>(whole_number(option, value));
    } else if (option == "--json") {
      // --json and --csv set the same field, so for an export given both, the last one counts.
      options.format = Format::json;
    } else if (option == "--csv") {
      options.format = Format::csv;
    } else if (option == "-o") {
      options.output = value;
    } else if (option == "--older-than") {
      options.older_than_days = whole_number(option, value);
    }
  }
  if (needs_id && options.id.empty()) throw UsageError(command->first + " needs the id of a run");
  // Format::table is the initial value and no option sets it, so here it means that neither --csv
  // nor --json was given.
  if (options.command == Command::export_ && options.format == Format::table) {
    throw UsageError("export needs --csv or --json");
  }
  if (options.command == Command::plot) {
    // A missing -o is tested as an empty name. follow() dereferences both the file name and the
    // picture format without a test of its own and relies on this check.
    if (!plot::picture_format(options.output.value_or(""))) {
      throw UsageError("plot needs -o FILE.svg or -o FILE.png");
    }
  }
  // Without --db the database is still the default from runs_database_path(), so this tests that
  // value too.
  if (options.command == Command::central_init && !kernel::pg::is_conninfo(options.database)) {
    throw UsageError(
        "central init needs --db with the connection string of a PostgreSQL database "
        "(postgresql://HOST/DBNAME or host=HOST dbname=DBNAME)");
  }
  // The optional tells "not given" from 0, which whole_number() accepts. follow() dereferences it
  // relying on this check.
  if (options.command == Command::prune && !options.older_than_days) {
    throw UsageError("prune needs --older-than DAYS");
  }
  return options;
}

}  // namespace zelvo::runs
