// Reading the lab's central run records (a PostgreSQL server of the test's own) through the same
// interface as a local file: whole records with their details alike in both, ids found by their
// beginning, a reading session that changes nothing; and rows read as they arrive, with the
// connection ready again after a failing statement or a failing reader of the rows.
#include "kernel/record/central_reader.hpp"

#include <gtest/gtest.h>

#include "central_copy.hpp"
#include "kernel/record/central_schema.hpp"
#include "kernel/record/postgres.hpp"
#include "kernel/record/record_json.hpp"
#include "kernel/record/run_recorder.hpp"
#include "kernel/record/run_records.hpp"
#include "scratch_postgres.hpp"
#include "temp_dir.hpp"

namespace zelvo::kernel {
namespace {

TEST(postgres_rows_test, rows_arrive_one_by_one_and_a_failure_leaves_the_connection_ready) {
  const test::ScratchPostgres server;
  pg::Connection connection(server.conninfo());
  std::vector<std::int64_t> seen;
  const auto collect = [&](const pg::Result& row) { seen.push_back(row.integer(0, 0)); };
  connection.for_each_row("SELECT i FROM generate_series(1, $1::int) AS i", {"3"}, collect);
  EXPECT_EQ(seen, (std::vector<std::int64_t>{1, 2, 3}));

  seen.clear();
  EXPECT_THROW(
      connection.for_each_row("SELECT 10 / (3 - i) FROM generate_series(1, 5) AS i", {}, collect),
      pg::CentralError);
  EXPECT_EQ(connection.execute("SELECT 7").integer(0, 0), 7) << "ready after a failed statement";

  int calls = 0;
  EXPECT_THROW(connection.for_each_row("SELECT i FROM generate_series(1, 1000) AS i", {},
                                       [&](const pg::Result&) {
                                         ++calls;
                                         throw std::runtime_error("full");
                                       }),
               std::runtime_error);
  EXPECT_EQ(calls, 1) << "no rows after the reader failed";
  EXPECT_EQ(connection.execute("SELECT 8").integer(0, 0), 8) << "ready after a failed reader";
}

// Three runs in a file and, copied, in a central database; the ids of two begin alike.
class central_reader_test : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      RunRecorder recorder(file_,
                           [](const RecordsNotice& notice) { ADD_FAILURE() << notice.message; });
      for (int i = 0; i < 3; ++i) {
        const std::string& id = ids_[static_cast<std::size_t>(i)];
        recorder.begin({.id = id,
                        .serial_number = "41" + std::to_string(i),
                        .front_end = "python",
                        .host = "pc" + std::to_string(i),
                        .started_ms = 1'790'000'000'000 + i * 60'000,
                        .set = {.speed = 100 * (i + 1)}});
        for (int t = 1; t <= 5 * i; ++t) recorder.sample(id, {.t_ms = t * 1000, .speed = t});
        if (i > 0) recorder.warning(id, {.at_ms = 1000, .code = "502", .text = "late"});
        recorder.end(id, 1'790'000'000'000 + i * 60'000 + 6000, {.how = "finished"});
      }
    }
    test::copy_to_central(file_, server_.conninfo());
  }

  test::TempDir dir_;
  const std::string file_ = (dir_.path() / "runs.sqlite").string();
  test::ScratchPostgres server_;
  const std::array<std::string, 3> ids_{"0d8f0000-aaaa-4000-8000-000000000001",
                                        "0d8f0000-aaaa-4000-8000-000000000002",
                                        "7c1e0000-bbbb-4000-8000-000000000003"};
};

TEST_F(central_reader_test, whole_records_read_alike_from_both_stores) {
  const auto local = open_run_records(file_);
  const auto central = open_run_records(server_.conninfo());
  for (const RunFilter& filter : {RunFilter{}, RunFilter{.host = "pc1"}, RunFilter{.limit = 2},
                                  RunFilter{.serial_number = "412", .since_ms = 0}}) {
    EXPECT_EQ(runs_json(central->read(filter), true), runs_json(local->read(filter), true));
  }
  EXPECT_EQ(central->read({}).front().samples.size(), 10U);
}

TEST_F(central_reader_test, an_id_is_found_by_its_beginning_while_it_names_one_run) {
  const auto central = open_run_records(server_.conninfo());
  EXPECT_EQ(central->find("7c1e")->id, ids_[2]);
  EXPECT_EQ(central->find(ids_[1])->warnings.size(), 1U);
  EXPECT_FALSE(central->find("ffff").has_value());
  EXPECT_FALSE(central->find("").has_value());
  try {
    central->find("0d8f");
    ADD_FAILURE() << "an id that two runs begin with was taken";
  } catch (const pg::CentralError& error) {
    EXPECT_STREQ(error.what(), "several runs begin with 0d8f: give more of the id");
  }
}

TEST_F(central_reader_test, a_reader_opened_to_read_changes_nothing) {
  const auto central = open_run_records(server_.conninfo());
  EXPECT_THROW(central->prune(std::numeric_limits<std::int64_t>::max()), pg::CentralError);
  EXPECT_EQ(central->list({}).size(), 3U);
  EXPECT_EQ(open_run_records(server_.conninfo(), RecordAccess::prune)->prune(1'790'000'060'000),
            1U);
  EXPECT_EQ(central->list({}).size(), 2U);
}

}  // namespace
}  // namespace zelvo::kernel
