// The writer of the run records against files it cannot write for a while: another connection's
// exclusive transaction, a directory in the file's place. It keeps what it has not written and
// completes the record once it can, gives up what waited too long and ends that record as
// unknown, drops whole the runs beyond its bound, and says each change once. The writer's times
// are shortened; every wait is for what the test needs, with a generous limit.
#include "kernel/record/run_recorder.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <vector>

#include "kernel/record/record_reader.hpp"
#include "kernel/record/record_schema.hpp"
#include "kernel/record/sqlite.hpp"
#include "kernel/uuid.hpp"
#include "temp_dir.hpp"

namespace zelvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kernel::RunRecord;
using kernel::RunRecorder;

// Long enough for any loaded machine; a passing test takes a fraction of it.
constexpr auto kPatience = 120s;

const kernel::RecorderTiming quick_timing{
    .lock_wait = 20ms, .first_retry = 10ms, .longest_retry = 40ms, .give_up_after = 300'000ms};

}  // namespace

void PrintTo(RecordsHealth health, std::ostream* out) {
  constexpr const char* names[] = {"written", "delayed", "incomplete"};
  *out << names[static_cast<int>(health)];
}

namespace {

// The notices a recorder gave, and a wait for the next kind.
class Notices {
 public:
  RunRecorder::Notify sink() {
    return [this](const RecordsNotice& notice) {
      {
        std::lock_guard lock(mutex_);
        seen_.push_back(notice);
      }
      changed_.notify_all();
    };
  }
  void wait_for(RecordsHealth health) {
    std::unique_lock lock(mutex_);
    ASSERT_TRUE(changed_.wait_for(lock, kPatience, [&] {
      return std::any_of(seen_.begin(), seen_.end(),
                         [&](const RecordsNotice& notice) { return notice.health == health; });
    }));
  }
  std::vector<RecordsHealth> healths() const {
    std::lock_guard lock(mutex_);
    std::vector<RecordsHealth> healths;
    for (const RecordsNotice& notice : seen_) healths.push_back(notice.health);
    return healths;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<RecordsNotice> seen_;
};

// A file that cannot be written until clear() is called.
struct WriteFault {
  const char* name;
  void (*make)(const fs::path& database, std::optional<kernel::Database>& holder);
};

void hold_exclusive(const fs::path& database, std::optional<kernel::Database>& holder) {
  kernel::open_records_for_writing(database.string());
  holder.emplace(database.string(), kernel::Database::Mode::read_write, 0);
  holder->execute("BEGIN EXCLUSIVE");
}

void put_directory(const fs::path& database, std::optional<kernel::Database>&) {
  fs::create_directories(database);
}

// A records file in a folder of its own, made unwritable by `fault` until clear().
class FaultyFile {
 public:
  explicit FaultyFile(decltype(WriteFault::make) fault = hold_exclusive) {
    fault(database_, holder_);
  }
  const fs::path& path() const { return database_; }
  std::string name() const { return database_.string(); }
  void clear() {
    if (holder_) {
      holder_->execute("ROLLBACK");
      holder_.reset();
    }
    if (fs::is_directory(database_)) fs::remove(database_);
  }

 private:
  test::TempDir dir_;
  fs::path database_ = dir_.path() / "runs.sqlite";
  std::optional<kernel::Database> holder_;
};

std::optional<RunRecord> found_record(const fs::path& database, const std::string& id) {
  kernel::RecordReader reader(database.string());
  return reader.find(id);
}

void report_run(RunRecorder& recorder, const std::string& id, int samples) {
  recorder.begin({.id = id, .front_end = "embed", .started_ms = 1'000});
  for (int t = 0; t < samples; ++t) recorder.sample(id, {.t_ms = t * 1000, .speed = 500});
  recorder.warning(id, {.at_ms = 2000, .code = "502", .text = "speed"});
  recorder.end(id, 1'000 + samples * 1000, {.how = "finished"});
}

TEST(run_recorder_test, a_file_that_cannot_be_written_for_a_while_loses_nothing) {
  for (const WriteFault& fault :
       {WriteFault{"another connection's exclusive transaction", hold_exclusive},
        WriteFault{"a directory in the file's place", put_directory}}) {
    SCOPED_TRACE(fault.name);
    FaultyFile file(fault.make);
    Notices notices;
    RunRecorder recorder(file.name(), notices.sink(), quick_timing);
    const std::string id = kernel::make_uuid();
    report_run(recorder, id, 7);
    notices.wait_for(RecordsHealth::delayed);
    file.clear();
    ASSERT_TRUE(recorder.flush(kPatience));

    const auto record = found_record(file.path(), id);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->samples.size(), 7U);
    EXPECT_EQ(record->warnings.size(), 1U);
    EXPECT_EQ(record->end.how, "finished");
    EXPECT_EQ(notices.healths(),
              (std::vector<RecordsHealth>{RecordsHealth::delayed, RecordsHealth::written}));
  }
}

TEST(run_recorder_test, what_waited_too_long_is_given_up_and_its_record_ends_unknown) {
  FaultyFile file;
  Notices notices;
  kernel::RecorderTiming timing = quick_timing;
  timing.give_up_after = 50ms;
  RunRecorder recorder(file.name(), notices.sink(), timing);
  const std::string id = kernel::make_uuid();
  report_run(recorder, id, 3);
  notices.wait_for(RecordsHealth::incomplete);
  // Reported after the give-up: kept and written.
  const std::string next = kernel::make_uuid();
  recorder.begin({.id = next, .front_end = "embed", .started_ms = 9'000});
  file.clear();
  ASSERT_TRUE(recorder.flush(kPatience));

  const auto record = found_record(file.path(), id);
  ASSERT_TRUE(record) << "a record id handed out names a record";
  EXPECT_TRUE(record->samples.empty());
  EXPECT_EQ(record->end.how, "unknown");
  EXPECT_NE(record->end.error_text.find("the file could not be written"), std::string::npos)
      << record->end.error_text;
  EXPECT_NE(record->end.error_text.find("the run ended finished"), std::string::npos)
      << record->end.error_text;
  EXPECT_EQ(record->ended_ms, 4'000);
  EXPECT_TRUE(found_record(file.path(), next));
  EXPECT_EQ(notices.healths(),
            (std::vector<RecordsHealth>{RecordsHealth::delayed, RecordsHealth::incomplete,
                                        RecordsHealth::written}));
}

TEST(run_recorder_test, runs_beyond_the_bound_are_dropped_whole_oldest_first) {
  FaultyFile file;
  Notices notices;
  RunRecorder recorder(file.name(), notices.sink(), quick_timing);
  std::vector<std::string> ids(RunRecorder::kMaxUnwrittenRuns + 1);
  for (auto& id : ids) {
    id = kernel::make_uuid();
    report_run(recorder, id, 1);
  }
  notices.wait_for(RecordsHealth::incomplete);
  file.clear();
  ASSERT_TRUE(recorder.flush(kPatience));

  EXPECT_FALSE(found_record(file.path(), ids.front()));
  const auto second = found_record(file.path(), ids[1]);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->end.how, "finished");
  EXPECT_TRUE(found_record(file.path(), ids.back()));
}

TEST(run_recorder_test, the_end_tries_once_more_and_gives_up_what_it_cannot_write) {
  FaultyFile file;
  Notices notices;
  {
    RunRecorder recorder(file.name(), notices.sink(), quick_timing);
    report_run(recorder, kernel::make_uuid(), 2);
    EXPECT_FALSE(recorder.flush(10ms));
  }
  EXPECT_EQ(notices.healths(),
            (std::vector<RecordsHealth>{RecordsHealth::delayed, RecordsHealth::incomplete}));
  file.clear();
}

}  // namespace
}  // namespace zelvo
