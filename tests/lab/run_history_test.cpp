// The run history over HTTP, on a real file of run records written by the kernel's recorder:
// a tile's runs by its serial number, a run's record, samples as CSV and plot as SVG, the ids
// that name no run, and records that cannot be read.
#include "lab/run_history.hpp"

#include <gtest/gtest.h>

#include "kernel/record/record_schema.hpp"
#include "kernel/record/run_recorder.hpp"
#include "kernel/uuid.hpp"
#include "web_fixture.hpp"

namespace zelvo::lab {
namespace {

// Drives the run history routes against a SQLite file that a real RunRecorder fills in SetUp. The
// recorder is local to SetUp, so it is gone before a test calls start, and the web side meets a
// finished file. A test then passes the path in the start options and asks through get. Tiles and
// records meet in the serial number: model_ holds the tile "left" with 412, and the records carry
// 412 or 77. The order of the start times decides the order of the list.
class run_history_test : public test::WebFixture, public ::testing::Test {
 protected:
  // Two runs of the shaker 412 (a timed one with samples, one that failed later) and one of 77.
  void SetUp() override {
    // Fixed start times keep the order certain: the runs of 412 begin at 0 s and 60 s, so the
    // failed one is the newer.
    const std::int64_t start = kernel::parse_iso_utc("2026-12-16T09:00:00Z").value();
    kernel::RunRecorder recorder(
        records_.string(), [](const RecordsNotice& notice) { ADD_FAILURE() << notice.message; });
    // The byte 0xFF cannot occur in UTF-8, so this port name tests how a record with broken text
    // becomes JSON.
    recorder.begin({.id = timed_,
                    .instrument_type = "Orbital Shaker TC ELM",
                    .serial_number = "412",
                    .port = "/dev/ttyUSB\xff",
                    .front_end = "sila",
                    .started_ms = start,
                    .set = {.speed = 500, .duration = 3, .temperature = 37.0}});
    // Gives samples at 1000, 2000 and 3000 ms with 2, 1 and 0 s remaining, the three rows the CSV
    // test expects.
    for (int t = 1; t <= 3; ++t) {
      recorder.sample(timed_,
                      {.t_ms = t * 1000, .speed = 500, .temperature = 36.5, .remaining = 3 - t});
    }
    recorder.end(timed_, start + 4'000, {.how = "finished"});
    // Begun with no set values and no samples: a record may hold little more than its id, serial
    // number and start.
    recorder.begin({.id = failed_, .serial_number = "412", .started_ms = start + 60'000});
    recorder.end(failed_, start + 65'000,
                 {.how = "failed", .error_code = "50011", .error_text = "line lost"});
    // The newest run of all, but of another serial number; it must not show up in the list of 412.
    recorder.begin({.id = other_, .serial_number = "77", .started_ms = start + 120'000});
    recorder.end(other_, start + 121'000, {.how = "stopped"});
    // The tile's id and the serial number differ on purpose: the route takes "left", the records
    // know 412.
    model_.update("left", [](ShakerView& view) { view.serial_number = "412"; });
    model_.update("new", [](ShakerView& view) { view.name = "not known yet"; });
  }

  // Checks with EXPECT because GoogleTest's fatal assertions return without a value and do not
  // compile in a function that returns one.
  httplib::Result get(const std::string& path) {
    httplib::Result result = client().Get(path);
    EXPECT_TRUE(result) << path;
    return result;
  }

  // Can use dir_ in its initializer because the base class WebFixture is constructed before the
  // members of this class.
  const std::filesystem::path records_ = dir_.path() / "runs.sqlite";
  const std::string timed_ = kernel::make_uuid();
  const std::string failed_ = kernel::make_uuid();
  const std::string other_ = kernel::make_uuid();
};

TEST_F(run_history_test, a_shaker_lists_its_own_runs_newest_first) {
  start({.records = records_.string()});
  const httplib::Result listed = get("/api/shakers/left/runs");
  ASSERT_EQ(listed->status, 200) << listed->body;
  EXPECT_EQ(listed->get_header_value("Content-Type"), "application/json");
  const nlohmann::json runs = nlohmann::json::parse(listed->body)["runs"];
  ASSERT_EQ(runs.size(), 2U);
  // The failed run started 60 s after the timed one, so it comes first although it was also
  // recorded later.
  EXPECT_EQ(runs[0]["id"], failed_);
  EXPECT_EQ(runs[0]["error"]["code"], "50011");
  EXPECT_EQ(runs[1]["id"], timed_);
  EXPECT_EQ(runs[1]["set"]["speed"], 500);
  EXPECT_FALSE(runs[1].contains("samples")) << "a list holds no samples";

  EXPECT_EQ(nlohmann::json::parse(get("/api/shakers/new/runs")->body)["runs"].size(), 0U)
      << "a shaker without a serial number has no runs yet";
  // An unknown tile is an error, unlike the known tile above, which answers with an empty list.
  EXPECT_EQ(get("/api/shakers/nobody/runs")->status, 404);
}

TEST_F(run_history_test, a_run_reads_whole_as_json_csv_and_svg) {
  start({.records = records_.string()});
  const httplib::Result json = get("/api/runs/" + timed_ + ".json");
  ASSERT_EQ(json->status, 200) << json->body;
  EXPECT_EQ(json->get_header_value("Content-Type"), "application/json");
  const nlohmann::json record = nlohmann::json::parse(json->body);
  // Samples come as one array per quantity, not as one object per sample.
  EXPECT_EQ(record["samples"]["speed"], nlohmann::json::array({500, 500, 500}));
  // The recorded byte 0xFF comes out as EF BF BD, the UTF-8 form of the replacement character
  // U+FFFD, so the body stays valid JSON.
  EXPECT_EQ(record["instrument"]["port"], "/dev/ttyUSB\xef\xbf\xbd");

  const httplib::Result csv = get("/api/runs/" + timed_ + "/samples.csv");
  ASSERT_EQ(csv->status, 200) << csv->body;
  EXPECT_EQ(csv->get_header_value("Content-Type"), "text/csv; charset=utf-8");
  EXPECT_EQ(csv->get_header_value("Content-Disposition"),
            "attachment; filename=\"run-" + timed_ + ".csv\"");
  // Compares the whole text: 1000 ms becomes 1.000 s, and the row order, column names and last
  // line break count too.
  EXPECT_EQ(csv->body,
            "time_s,speed_rpm,temperature_c,remaining_s\n"
            "1.000,500,36.5,2\n2.000,500,36.5,1\n3.000,500,36.5,0\n");

  const httplib::Result svg = get("/api/runs/" + timed_ + "/plot.svg");
  ASSERT_EQ(svg->status, 200) << svg->body;
  EXPECT_EQ(svg->get_header_value("Content-Type"), "image/svg+xml");
  EXPECT_NE(svg->body.find("<svg"), std::string::npos);
  EXPECT_FALSE(svg->get_header_value("Content-Security-Policy").empty());
}

TEST_F(run_history_test, only_a_whole_record_id_names_a_run) {
  start({.records = records_.string()});
  std::string upper = timed_;
  // The cast to unsigned char is needed because std::toupper is undefined for negative values
  // other than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // In turn: the first 8 characters, the right id in upper case, a well-formed id without a
  // record, no id at all, and the right id with one character too many.
  for (const std::string& id :
       {timed_.substr(0, 8), upper, kernel::make_uuid(), std::string("not-an-id"), timed_ + "0"}) {
    for (const std::string& path : {"/api/runs/" + id + ".json", "/api/runs/" + id + "/plot.svg",
                                    "/api/runs/" + id + "/samples.csv"}) {
      const httplib::Result result = get(path);
      EXPECT_EQ(result->status, 404) << path;
      // Malformed and unknown ids get the same words, so a caller cannot tell the two cases apart.
      EXPECT_EQ(nlohmann::json::parse(result->body)["error"], "no such run") << path;
    }
  }
}

TEST_F(run_history_test, records_that_cannot_be_read_are_503_with_the_reason) {
  const std::filesystem::path missing = dir_.path() / "missing.sqlite";
  struct Case {
    std::optional<std::string> records;
    std::string says;
  };
  // The first case configures no records at all; the second names a file that does not exist, and
  // the error must contain its path.
  for (const Case& wanted : std::vector<Case>{{std::nullopt, "this view reads no run records"},
                                              {missing.string(), missing.string()}}) {
    start({.records = wanted.records});
    // The id of timed_ is a real one, but of the other file: unreadable records must answer 503,
    // not the 404 of an unknown run.
    for (const std::string& path :
         {std::string("/api/shakers/left/runs"), "/api/runs/" + timed_ + ".json"}) {
      const httplib::Result result = get(path);
      EXPECT_EQ(result->status, 503) << path;
      const std::string error = nlohmann::json::parse(result->body)["error"];
      EXPECT_NE(error.find(wanted.says), std::string::npos) << path << ": " << error;
    }
    // Clears web_ before the next pass calls start again with other records.
    web_.reset();
  }
  // SQLite by default creates a missing database when it opens one, so the read must open it in a
  // way that does not.
  EXPECT_FALSE(std::filesystem::exists(missing)) << "reading made a file";
}

}  // namespace
}  // namespace zelvo::lab
