// zelvo_runs as a program on a real file of run records: each command's output, the plots as
// files, the exit status and message of each failure, files that are not records left as they
// are, and text that is not UTF-8.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "kernel/record/record_origin.hpp"
#include "kernel/record/record_schema.hpp"
#include "kernel/record/run_recorder.hpp"
#include "kernel/record/sqlite.hpp"
#include "kernel/uuid.hpp"
#include "temp_dir.hpp"
#include "zelvo_runs_process.hpp"

namespace zelvo {
namespace {

namespace fs = std::filesystem;

using Result = test::ProgramResult;
using test::read_file;

// A file of records with two runs: a timed one with samples and a warning, and a failed one.
class program_test : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::int64_t start = kernel::parse_iso_utc("2026-12-16T09:00:00Z").value();
    kernel::RunRecorder recorder(
        database_.string(), [](const RecordsNotice& notice) { ADD_FAILURE() << notice.message; });
    recorder.begin({.id = timed_,
                    .instrument_type = "Orbital Shaker TC ELM",
                    .serial_number = "412",
                    .version = "2.4.1",
                    .port = "/dev/ttyUSB0",
                    .front_end = "sila",
                    .caller = "10.0.0.7:5555",
                    .user = "lab",
                    .host = "bench",
                    .started_ms = start,
                    .set = {.speed = 500,
                            .acceleration = 5,
                            .duration = 60,
                            .temperature = 37.0,
                            .temperature_control = true}});
    for (int t = 1; t <= 60; ++t) {
      recorder.sample(timed_, {.t_ms = t * 1000,
                               .speed = t < 5 ? t * 100 : 500,
                               .temperature = 30.0 + t * 0.1,
                               .remaining = 60 - t});
    }
    recorder.warning(timed_, {.at_ms = 4000, .code = "502", .text = "speed late"});
    recorder.end(timed_, start + 61'000, {.how = "finished"});
    recorder.begin({.id = failed_,
                    .serial_number = "77",
                    .front_end = "panel",
                    .started_ms = start + 3'600'000,
                    .set = {.speed = 900}});
    recorder.end(failed_, start + 3'605'000,
                 {.how = "failed", .error_code = "50011", .error_text = "line lost"});
  }

  /// Runs zelvo_runs on the records with its standard output going to `out`.
  Result run(const std::string& arguments, const fs::path& out) const {
    return run_on(database_, arguments, out);
  }
  Result run(const std::string& arguments) const { return run(arguments, dir_.path() / "out"); }
  /// Runs zelvo_runs on the file `database`.
  Result run_on(const fs::path& database, const std::string& arguments, const fs::path& out) const {
    return test::run_zelvo_runs(database.string(), arguments, out, dir_.path() / "err");
  }

  test::TempDir dir_;
  // Built from dir_, so it has to stay declared after it: members are initialised in the order of
  // their declaration.
  const fs::path database_ = dir_.path() / "runs.sqlite";
  const std::string timed_ = kernel::make_uuid();
  const std::string failed_ = kernel::make_uuid();
};

TEST_F(program_test, list_shows_the_runs_newest_first) {
  const Result table = run("list");
  ASSERT_EQ(table.status, 0) << table.err;
  const auto failed_at = table.out.find(failed_);
  const auto timed_at = table.out.find(timed_);
  ASSERT_NE(failed_at, std::string::npos) << table.out;
  ASSERT_NE(timed_at, std::string::npos) << table.out;
  EXPECT_LT(failed_at, timed_at);
  // The 0:01:01 is the time from start to end, 61,000 ms, and not the 60 s that were set.
  EXPECT_NE(table.out.find("2026-12-16T09:00:00.000Z    0:01:01  412       sila     finished   "
                           "500 rpm, acc 5, 60 s, 37.0 °C"),
            std::string::npos)
      << table.out;

  const Result json = run("list --serial 412 --json");
  ASSERT_EQ(json.status, 0) << json.err;
  const auto records = nlohmann::json::parse(json.out);
  ASSERT_EQ(records.size(), 1U);
  EXPECT_EQ(records[0]["id"], timed_);
  EXPECT_EQ(records[0]["caller"], "10.0.0.7:5555");
  EXPECT_EQ(records[0]["instrument"]["version"], "2.4.1");
  // The list leaves out the samples even as JSON; the export below contains them.
  EXPECT_FALSE(records[0].contains("samples"));
}

TEST_F(program_test, show_and_export_give_the_whole_record) {
  // The first eight characters of the id are enough to find the run.
  const Result shown = run("show " + failed_.substr(0, 8));
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_NE(shown.out.find("End          failed (50011: line lost)"), std::string::npos)
      << shown.out;
  const Result timed = run("show " + timed_);
  EXPECT_NE(
      timed.out.find(
          "Instrument   Orbital Shaker TC ELM (serial number 412, version 2.4.1) on /dev/ttyUSB0"),
      std::string::npos)
      << timed.out;

  const Result csv = run("export " + timed_ + " --csv");
  ASSERT_EQ(csv.status, 0) << csv.err;
  std::istringstream lines(csv.out);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "time_s,speed_rpm,temperature_c,remaining_s");
  std::getline(lines, line);
  EXPECT_EQ(line, "1.000,100,30.1,59");
  // One header line and 60 samples, the last line ending in a newline too.
  EXPECT_EQ(std::count(csv.out.begin(), csv.out.end(), '\n'), 61);

  const fs::path file = dir_.path() / "run.json";
  const Result json = run("export " + timed_ + " --json -o " + file.string());
  ASSERT_EQ(json.status, 0) << json.err;
  // With -o the record goes to the file alone and nothing is printed.
  EXPECT_EQ(json.out, "");
  const auto record = nlohmann::json::parse(read_file(file));
  EXPECT_EQ(record["end"], "finished");
  EXPECT_EQ(record["set"]["temperature"], 37.0);
  EXPECT_EQ(record["warnings"][0]["code"], "502");
  EXPECT_EQ(record["warnings"][0]["time"], 4.0);
  EXPECT_EQ(record["samples"]["speed"].size(), 60U);
  // Samples are exported as one array for each quantity, so index 59 in the time array is the last
  // sample, at 60 seconds.
  EXPECT_EQ(record["samples"]["time"][59], 60.0);
}

TEST_F(program_test, plot_writes_a_picture_of_the_type_asked_for) {
  struct Row {
    const char* file;
    std::string starts;
  };
  // A PNG file begins with the byte 0x89 and the letters PNG. The escape ends before the P, which
  // is no hexadecimal digit.
  const Row rows[] = {{"run.png", "\x89PNG"}, {"run.svg", "<?xml"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    const fs::path file = dir_.path() / row.file;
    // The second run has no samples and must still give a picture.
    for (const std::string& id : {timed_, failed_}) {
      const Result plotted = run("plot " + id + " -o " + file.string());
      ASSERT_EQ(plotted.status, 0) << plotted.err;
      EXPECT_EQ(read_file(file).substr(0, row.starts.size()), row.starts);
      // Removed so that the next run cannot pass on the picture left by this one.
      fs::remove(file);
    }
  }
}

TEST_F(program_test, failures_end_with_a_reason_and_their_status) {
  struct Row {
    std::string arguments;
    int status;
    std::string message;
  };
  const Row rows[] = {
      {"show 00000000-dead", 1, "zelvo_runs: no run 00000000-dead in the records"},
      {"--db /nonexistent/runs.sqlite list", 1, "no run records at /nonexistent/runs.sqlite"},
      {"plot " + timed_ + " -o /nonexistent/run.png", 1, "/nonexistent/run.png"},
      {"list --front", 2, "unknown option \"--front\" for list"},
      {"list --since 2026-02-31", 2,
       "--since takes a UTC time that exists, as YYYY-MM-DD, YYYY-MM-DDThh:mm or "
       "YYYY-MM-DDThh:mm:ss[.sss], optionally ending in Z (such as 2026-12-16T09:30), not "
       "\"2026-02-31\""},
      {"list --until ' 2026-12-16'", 2, "--until takes a UTC time that exists"},
      {"export " + timed_, 2, "export needs --csv or --json"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.arguments);
    const Result result = run(row.arguments);
    EXPECT_EQ(result.status, row.status);
    EXPECT_NE(result.err.find(row.message), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
  }
}

TEST_F(program_test, output_that_cannot_be_written_is_a_failure) {
  // This Linux device can be opened, but every write to it fails for lack of space. Short output
  // may sit in a buffer until it is flushed, so the program has to notice an error that appears
  // only then.
  const fs::path full = "/dev/full";
  if (!fs::exists(full)) GTEST_SKIP() << "no /dev/full here";
  for (const std::string& arguments : std::vector<std::string>{
           "list", "list --json", "show " + timed_, "export " + timed_ + " --csv",
           "export " + timed_ + " --json", "export " + timed_ + " --csv -o /dev/full"}) {
    SCOPED_TRACE(arguments);
    const Result result = run(arguments, full);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("No space left on device"), std::string::npos) << result.err;
  }
}

TEST_F(program_test, prune_deletes_old_ended_runs) {
  // More days than the clock counts reach before every run: nothing is that old.
  for (const char* days : {"1000000000", "9223372036854775807"}) {
    SCOPED_TRACE(days);
    EXPECT_EQ(run(std::string("prune --older-than ") + days).out, "0 runs deleted\n");
  }
  const Result pruned = run("prune --older-than 0");
  ASSERT_EQ(pruned.status, 0) << pruned.err;
  EXPECT_EQ(pruned.out, "2 runs deleted\n");
  // An empty result is still valid JSON, an empty array.
  EXPECT_EQ(run("list --json").out, "[]\n");
}

/// A checksum of the file at `path`'s bytes; 0 for a missing file.
std::size_t checksum(const fs::path& path) {
  return fs::exists(path) ? std::hash<std::string>{}(read_file(path)) : 0;
}

/// The files in `folder` and their checksums.
std::map<std::string, std::size_t> files_in(const fs::path& folder) {
  std::map<std::string, std::size_t> files;
  for (const auto& file : fs::directory_iterator(folder)) {
    files[file.path().filename().string()] = checksum(file.path());
  }
  return files;
}

TEST_F(program_test, a_file_that_holds_no_records_is_refused_and_left_as_it_is) {
  struct Row {
    const char* name;
    std::function<void(const fs::path&)> make;  // makes the file, or leaves it missing
    std::string reason;
  };
  const Row rows[] = {
      {"missing", [](const fs::path&) {}, "no run records at"},
      {"empty", [](const fs::path& at) { std::ofstream{at}; }, "holds no run records"},
      {"another program's database",
       [](const fs::path& at) {
         kernel::Database db(at.string(), kernel::Database::Mode::read_write, 1000);
         db.execute("CREATE TABLE x(a)");
       },
       "holds no run records"},
      {"not a database", [](const fs::path& at) { std::ofstream{at} << std::string(4096, 'x'); },
       "file is not a database"},
  };
  for (const Row& row : rows) {
    for (const char* command : {"list", "list --json", "prune --older-than 0"}) {
      SCOPED_TRACE(std::string(row.name) + ": " + command);
      const fs::path folder = dir_.path() / "other";
      fs::create_directory(folder);
      const fs::path file = folder / "other.sqlite";
      row.make(file);
      const auto before = files_in(folder);
      const Result result = run_on(file, command, dir_.path() / "out");
      EXPECT_EQ(result.status, 1);
      EXPECT_NE(result.err.find(row.reason), std::string::npos) << result.err;
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(files_in(folder), before) << "the file changed, or one was made beside it";
      fs::remove_all(folder);
    }
  }
}

TEST_F(program_test, records_of_an_older_schema_are_read_and_pruned_without_an_upgrade) {
  {
    // The schema before the instrument's version, out of WAL mode.
    kernel::Database db(database_.string(), kernel::Database::Mode::read_write, 1000);
    db.execute("ALTER TABLE runs DROP COLUMN version");
    db.execute("PRAGMA user_version = 1");
    db.execute("PRAGMA journal_mode = DELETE");
  }
  const std::size_t before = checksum(database_);
  const Result listed = run("list --json");
  ASSERT_EQ(listed.status, 0) << listed.err;
  const auto records = nlohmann::json::parse(listed.out);
  ASSERT_EQ(records.size(), 2U);
  EXPECT_EQ(records[1]["instrument"]["version"], "");
  EXPECT_EQ(run("show " + timed_).status, 0);
  EXPECT_EQ(checksum(database_), before) << "reading changed the file";
  EXPECT_FALSE(fs::exists(database_.string() + "-wal"));

  const Result pruned = run("prune --older-than 0");
  ASSERT_EQ(pruned.status, 0) << pruned.err;
  EXPECT_EQ(pruned.out, "2 runs deleted\n");
  kernel::Database db(database_.string(), kernel::Database::Mode::read_only, 1000);
  EXPECT_EQ(db.integer("PRAGMA user_version"), 1) << "pruning upgraded the file";
  EXPECT_EQ(db.integer("SELECT count(*) FROM runs"), 0);
}

TEST_F(program_test, reading_writes_nothing_even_for_a_run_whose_program_is_gone) {
  const std::string left = kernel::make_uuid();
  const std::int64_t start = 1'800'000'000'000;
  {
    kernel::RunRecorder recorder(
        database_.string(), [](const RecordsNotice& notice) { ADD_FAILURE() << notice.message; });
    recorder.begin(
        {.id = left, .front_end = "embed", .host = kernel::host_name(), .started_ms = start});
    recorder.sample(left, {.t_ms = 1500, .speed = 480});
  }
  // The records as a running writer keeps them (WAL); the open run's program is gone.
  kernel::Database writer = kernel::open_records_for_writing(database_.string());
  writer.prepare("UPDATE runs SET owner = 'a-boot-before 1 1' WHERE id = ?").bind(1, left).run();
  const auto file_and_log = [&] {
    return std::pair(checksum(database_), checksum(database_.string() + "-wal"));
  };
  const auto before = file_and_log();
  const Result listed = run("list --json");
  ASSERT_EQ(listed.status, 0) << listed.err;
  const auto records = nlohmann::json::parse(listed.out);
  ASSERT_EQ(records.size(), 3U);
  EXPECT_EQ(records[0]["id"], left);
  EXPECT_EQ(records[0]["end"], "unknown");
  EXPECT_EQ(records[0]["ended"], kernel::iso_utc(start + 1500)) << "ended at its last sample";
  EXPECT_EQ(run("show " + left).status, 0);
  EXPECT_EQ(file_and_log(), before) << "reading wrote to the records";

  kernel::open_records_for_writing(database_.string());
  EXPECT_EQ(writer.integer("SELECT count(*) FROM runs WHERE end_how = 'unknown'"), 1)
      << "the next writer marks it";
}

TEST_F(program_test, text_that_is_not_utf8_reads_with_replacement_characters) {
  const std::string bad = kernel::make_uuid();
  {
    // Bad bytes as an older writer stored them, and as the writer is handed them now.
    kernel::RunRecorder recorder(
        database_.string(), [](const RecordsNotice& notice) { ADD_FAILURE() << notice.message; });
    recorder.begin({.id = bad,
                    .serial_number = "412",
                    .port = "/tmp/\xff\xfe-zelvo",
                    .front_end = "sila",
                    .caller = "ipv4:10.0.0.7:\xc3",
                    .started_ms = 1'800'000'000'000});
    recorder.warning(bad, {.at_ms = 10, .code = "502", .text = "late \xe2\x82"});
    recorder.end(bad, 1'800'000'001'000,
                 {.how = "failed", .error_code = "50013", .error_text = "\xed\xa0\x80"});
  }
  {
    kernel::Database db(database_.string(), kernel::Database::Mode::read_write, 1000);
    db.execute("UPDATE runs SET user = CAST(X'6CFF6162' AS TEXT)");
  }
  const std::string replaced = "\xef\xbf\xbd";
  for (const std::string& command : std::vector<std::string>{
           "list --json", "show " + bad + " --json", "export " + bad + " --json"}) {
    SCOPED_TRACE(command);
    const Result result = run(command);
    ASSERT_EQ(result.status, 0) << result.err;
    auto json = nlohmann::json::parse(result.out);
    if (json.is_array()) {
      ASSERT_EQ(json.size(), 3U) << "the other runs read as well";
      json = json[0];
    }
    EXPECT_EQ(json["instrument"]["port"], "/tmp/" + replaced + replaced + "-zelvo");
    EXPECT_EQ(json["caller"], "ipv4:10.0.0.7:" + replaced);
    EXPECT_EQ(json["user"], "l" + replaced + "ab");
    EXPECT_EQ(json["error"]["text"], replaced + replaced + replaced);
    if (json.contains("warnings")) {
      EXPECT_EQ(json["warnings"][0]["text"], "late " + replaced);
    }
  }
  const Result table = run("show " + bad);
  EXPECT_NE(table.out.find("/tmp/" + replaced + replaced + "-zelvo"), std::string::npos)
      << table.out;
}

}  // namespace
}  // namespace zelvo
