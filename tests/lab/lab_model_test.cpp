// The tiles' store: versions, waits and renames as the event streams rely on them.
#include "lab/lab_model.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "lab/view_json.hpp"

namespace zelvo::lab {
namespace {

// Keeps the order of the views, so comparisons with its result check the order as well as the ids.
std::vector<std::string> ids_of(const LabChanges& changes) {
  std::vector<std::string> ids;
  for (const ShakerView& view : changes.views) ids.push_back(view.id);
  return ids;
}

TEST(LabModel, a_reader_gets_only_the_views_changed_since_it_looked) {
  LabModel model;
  model.update("b", [](ShakerView& view) { view.name = "B"; });
  model.update("a", [](ShakerView& view) { view.name = "A"; });
  const LabChanges first = model.snapshot();
  // Ordered by id, although "b" was added first.
  EXPECT_EQ(ids_of(first), (std::vector<std::string>{"a", "b"}));

  model.update("b", [](ShakerView& view) { view.actual_speed = 500; });
  // With a timeout of zero the call cannot wait for anything: the change must already be there,
  // and is found by comparing with the version passed in.
  const LabChanges next = model.wait_for_changes(first.version, std::chrono::seconds(0));
  EXPECT_EQ(ids_of(next), std::vector<std::string>{"b"});
  EXPECT_GT(next.version, first.version);
  EXPECT_EQ(next.views[0].actual_speed, 500);
}

TEST(LabModel, a_change_that_changes_nothing_keeps_the_version) {
  LabModel model;
  model.update("a", [](ShakerView& view) { view.actual_speed = 500; });
  const std::uint64_t version = model.snapshot().version;
  // Writes the value that is already there. If this raised the version, each reader would be woken
  // and sent a tile with nothing new in it.
  model.update("a", [](ShakerView& view) { view.actual_speed = 500; });
  EXPECT_EQ(model.snapshot().version, version);
  EXPECT_TRUE(model.wait_for_changes(version, std::chrono::milliseconds(0)).views.empty());
}

TEST(LabModel, a_waiting_reader_wakes_for_a_change_and_for_close) {
  LabModel model;
  const std::uint64_t seen = model.snapshot().version;
  std::jthread writer([&] { model.update("a", [](ShakerView& view) { view.locked = true; }); });
  // The writer may run before or after the wait begins. Passing `seen` covers both, since a change
  // made earlier is still newer than that version. The long timeout means that only a real wake-up
  // lets the test go on promptly.
  const LabChanges changes = model.wait_for_changes(seen, std::chrono::hours(1));
  EXPECT_EQ(ids_of(changes), std::vector<std::string>{"a"});

  std::jthread closer([&] { model.close(); });
  // Waits from the version just received, so the earlier change cannot end this wait; only close()
  // can.
  EXPECT_TRUE(model.wait_for_changes(changes.version, std::chrono::hours(1)).closed);
}

TEST(LabModel, a_renamed_view_is_new_under_its_id_and_removed_under_the_old_one) {
  LabModel model;
  model.update("pc12:50051", [](ShakerView& view) { view.name = "Left"; });
  const std::uint64_t seen = model.snapshot().version;
  model.rename("pc12:50051", "0f6c…");
  const LabChanges changes = model.wait_for_changes(seen, std::chrono::seconds(0));
  EXPECT_EQ(ids_of(changes), std::vector<std::string>{"0f6c…"});
  EXPECT_EQ(changes.views[0].name, "Left");
  EXPECT_EQ(changes.removed, std::vector<std::string>{"pc12:50051"});
  EXPECT_FALSE(model.find("pc12:50051"));
  // A snapshot is for a reader that has no tiles yet, so there is no old id for it to drop.
  EXPECT_TRUE(model.snapshot().removed.empty());
}

TEST(LabModel, a_removed_view_is_gone_and_listed_as_removed_until_it_comes_back) {
  LabModel model;
  model.update("pc12:50051", [](ShakerView& view) { view.name = "Left"; });
  const std::uint64_t seen = model.snapshot().version;
  model.remove("pc12:50051");
  model.remove("pc12:50051");  // a second time changes nothing
  const LabChanges changes = model.wait_for_changes(seen, std::chrono::seconds(0));
  EXPECT_TRUE(changes.views.empty());
  EXPECT_EQ(changes.removed, std::vector<std::string>{"pc12:50051"});
  // Two calls to remove() but one step of the version: the second finds no view and must not count
  // as a change.
  EXPECT_EQ(changes.version, seen + 1);
  EXPECT_FALSE(model.find("pc12:50051"));

  model.update("pc12:50051", [](ShakerView& view) { view.name = "Back"; });
  // Starts from the version of the removal, as a reader that has already dropped the tile would.
  // The id must now come as a view and no longer as removed, or the reader would drop it again.
  const LabChanges back = model.wait_for_changes(changes.version, std::chrono::seconds(0));
  EXPECT_EQ(ids_of(back), std::vector<std::string>{"pc12:50051"});
  EXPECT_TRUE(back.removed.empty());
}

TEST(ViewJson, absent_values_are_null_and_text_is_kept_as_it_came) {
  // The markup must come through unescaped: the JSON carries plain text, and making it fit for
  // HTML is left to whoever displays it.
  ShakerView view{.id = "a", .name = "<img src=x onerror=alert(1)>"};
  view.actual_speed = 498;
  view.warnings.push_back({.code = "502", .text = "speed not reached"});
  const nlohmann::json json = view_json(view);
  EXPECT_EQ(json["name"], "<img src=x onerror=alert(1)>");
  EXPECT_EQ(json["actualSpeed"], 498);
  // Never set in this view, so it is null rather than 0, which would read as a real speed.
  EXPECT_TRUE(json["targetSpeed"].is_null());
  // The view sets no reach, so this is the value a new tile starts with.
  EXPECT_EQ(json["reach"], "connecting");
  EXPECT_EQ(json["warnings"][0]["code"], "502");
}

}  // namespace
}  // namespace zelvo::lab
