// The command line of zelvo_runs: what each command takes, and the clear refusals.
#include "runs/command_line.hpp"

#include <gtest/gtest.h>

namespace zelvo::runs {
namespace {

TEST(command_line_test, commands_take_their_options) {
  const Options list = parse_command_line(
      {"--db", "/tmp/r.sqlite", "list", "--serial", "412", "--front-end", "sila", "--host", "pc12",
       "--since", "2026-12-01", "--until", "2026-12-16T10:00", "--limit", "20", "--json"});
  EXPECT_EQ(list.command, Command::list);
  EXPECT_EQ(list.database, "/tmp/r.sqlite");
  EXPECT_EQ(list.filter.serial_number, "412");
  EXPECT_EQ(list.filter.front_end, "sila");
  EXPECT_EQ(list.filter.host, "pc12");
  EXPECT_EQ(list.filter.since_ms, kernel::parse_iso_utc("2026-12-01"));
  EXPECT_EQ(list.filter.until_ms, kernel::parse_iso_utc("2026-12-16T10:00"));
  EXPECT_EQ(list.filter.limit, 20U);
  EXPECT_EQ(list.format, Format::json);

  const Options export_csv = parse_command_line({"export", "1a2b", "--csv", "-o", "run.csv"});
  EXPECT_EQ(export_csv.command, Command::export_);
  EXPECT_EQ(export_csv.id, "1a2b");
  EXPECT_EQ(export_csv.format, Format::csv);
  EXPECT_EQ(export_csv.output, "run.csv");

  const Options plot = parse_command_line({"plot", "1a2b", "-o", "run.png", "--db", "x"});
  EXPECT_EQ(plot.command, Command::plot);
  EXPECT_EQ(plot.database, "x");

  EXPECT_EQ(parse_command_line({"prune", "--older-than", "30"}).older_than_days, 30);
  for (const auto& arguments : std::vector<std::vector<std::string>>{
           {"central", "init", "--db", "postgresql://db.lab/runs"},
           {"--db", "postgresql://db.lab/runs", "central", "init"}}) {
    const Options init = parse_command_line(arguments);
    EXPECT_EQ(init.command, Command::central_init);
    EXPECT_EQ(init.database, "postgresql://db.lab/runs");
  }
  EXPECT_EQ(parse_command_line({"list", "--help"}).command, Command::help);
}

TEST(command_line_test, wrong_command_lines_are_refused_with_the_reason) {
  struct Row {
    std::vector<std::string> arguments;
    std::string reason;
  };
  const Row rows[] = {
      {{}, "no command given"},
      {{"--db"}, "--db needs a value"},
      {{"lsit"}, "unknown command \"lsit\""},
      {{"list", "--csv"}, "unknown option \"--csv\" for list"},
      {{"list", "--limit", "many"}, "--limit takes a whole number"},
      {{"list", "--since", "yesterday"}, "--since takes a UTC time"},
      {{"list", "--since", "2026-02-31"}, "--since takes a UTC time that exists, as YYYY-MM-DD"},
      {{"list", "--until", "2026-12-16T-1:-5"}, "--until takes a UTC time that exists"},
      {{"list", "extra"}, "unexpected \"extra\""},
      {{"show"}, "show needs the id of a run"},
      {{"show", "a", "b"}, "unexpected \"b\""},
      {{"export", "a"}, "export needs --csv or --json"},
      {{"plot", "a"}, "plot needs -o FILE.svg or -o FILE.png"},
      {{"plot", "a", "-o", "run.jpg"}, "plot needs -o FILE.svg or -o FILE.png"},
      {{"prune"}, "prune needs --older-than DAYS"},
      {{"prune", "--older-than", "-3"}, "--older-than takes a whole number"},
      {{"central"}, "central takes the command init"},
      {{"central", "list"}, "central takes the command init"},
      {{"central", "init"}, "central init needs --db with the connection string"},
      {{"central", "init", "--db", "runs.sqlite"}, "central init needs --db with the connection"},
      {{"central", "init", "--db", "dbname=runs", "--json"},
       "unknown option \"--json\" for central"},
  };
  for (const Row& row : rows) {
    try {
      parse_command_line(row.arguments);
      ADD_FAILURE() << "accepted: " << ::testing::PrintToString(row.arguments);
    } catch (const UsageError& error) {
      EXPECT_NE(std::string(error.what()).find(row.reason), std::string::npos)
          << error.what() << " (wanted " << row.reason << ")";
    }
  }
}

}  // namespace
}  // namespace zelvo::runs
