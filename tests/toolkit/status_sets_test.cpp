// set_status, remove_status and the shared-status lookup on small models.
#include "toolkit/status_sets.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include "test_models.hpp"

namespace zelvo::test {
namespace {

using toolkit::Model;
using toolkit::NameList;
using toolkit::StatusList;

// Returns a reference into the model, so each call sees the list as the last change left it; at()
// throws on a misspelt widget name instead of adding an empty record.
const StatusList& statuses_of(const Model& model, const std::string& widget) {
  return model.widgets.at(widget).status;
}

// One call of set_status on the groupless widget "other", with its list before and after. `what`
// also becomes the test's name suffix, so it must be unique and made of letters, digits and
// underscores.
struct SingleWidgetCase {
  const char* what;
  StatusList before;
  NameList given;
  StatusList after;
  // Comma-joined names as set_status returns them; an empty string means that no widget was
  // reported.
  std::string reported;
};

// Failure messages name the case rather than dumping its bytes.
void PrintTo(const SingleWidgetCase& c, std::ostream* os) { *os << c.what; }

class set_status_on_widget_test : public testing::TestWithParam<SingleWidgetCase> {};

TEST_P(set_status_on_widget_test, changes_the_list_and_reports) {
  const auto& param = GetParam();
  Model model = status_model();
  // Replaces the IDLE, HIDE that status_model gives this widget, after validation has already run
  // on the model.
  model.widgets.at("other").status = param.before;
  EXPECT_EQ(toolkit::set_status(model, "other", param.given), param.reported);
  EXPECT_EQ(statuses_of(model, "other"), param.after);
}

// The cases rest on the lists in add_panel_status_lists. HIDE and SHOW share a switch list, so
// SHOW takes HIDE's slot while IDLE, from another list, stays. CLICKED is a single status and is
// appended. With nulls around IDLE, RUN takes index 1 and CLICKED goes behind the trailing null,
// so positions never shift.
INSTANTIATE_TEST_SUITE_P(
    Families, set_status_on_widget_test,
    testing::Values(
        SingleWidgetCase{
            "switch_replaces_member", {"IDLE", "HIDE"}, {"SHOW"}, {"IDLE", "SHOW"}, "other"},
        SingleWidgetCase{"single_appends", {"IDLE"}, {"CLICKED"}, {"IDLE", "CLICKED"}, "other"},
        SingleWidgetCase{"switch_keeps_place",
                         {"IDLE", "SHOW", "SELECTED_DIGIT"},
                         {"RUN"},
                         {"RUN", "SHOW", "SELECTED_DIGIT"},
                         "other"},
        // The family's own order decides which held member is replaced, not the list's order.
        SingleWidgetCase{
            "family_order_picks_member", {"ERROR", "IDLE"}, {"RUN"}, {"ERROR", "RUN"}, "other"},
        SingleWidgetCase{
            "switch_appends_when_none_held", {"CLICKED"}, {"ON"}, {"CLICKED", "ON"}, "other"},
        SingleWidgetCase{"held_status_reported_unchanged", {"IDLE"}, {"IDLE"}, {"IDLE"}, "other"},
        SingleWidgetCase{"unknown_status_ignored", {"IDLE"}, {"NO_SUCH"}, {"IDLE"}, ""},
        SingleWidgetCase{
            "frozen_left_alone", {"IDLE", "FREEZE"}, {"RUN", "CLICKED"}, {"IDLE", "FREEZE"}, ""},
        SingleWidgetCase{"nulls_stay_in_place",
                         {std::nullopt, "IDLE", std::nullopt},
                         {"RUN", "CLICKED"},
                         {std::nullopt, "RUN", std::nullopt, "CLICKED"},
                         "other"}),
    [](const auto& case_info) { return std::string(case_info.param.what); });

// A frozen member does not stop the rest of its group: speed keeps its list and is left out of the
// result, while speed_label takes RUN.
TEST(set_status_test, group_skips_frozen_members_without_reporting_them) {
  Model model = status_model();
  model.widgets.at("speed").status = {"IDLE", "FREEZE"};
  EXPECT_EQ(toolkit::set_status(model, "g_set_speed", {"RUN"}), "speed_label");
  EXPECT_EQ(statuses_of(model, "speed"), (StatusList{"IDLE", "FREEZE"}));
  EXPECT_EQ(statuses_of(model, "speed_label"), (StatusList{"RUN"}));

  // Now both members are frozen, so the same group yields an empty result.
  model.widgets.at("speed_label").status.emplace_back("FREEZE");
  EXPECT_EQ(toolkit::set_status(model, "g_set_speed", {"ERROR"}), "");
  EXPECT_EQ(statuses_of(model, "speed_label"), (StatusList{"RUN", "FREEZE"}));
}

// Unlike FREEZE, which skips one member, a layer mismatch is all or nothing: only speed_label is
// moved to SERVICE, yet speed must also stay IDLE.
TEST(set_status_test, target_off_the_active_layer_cancels_the_whole_call) {
  Model model = status_model();
  model.gui_layer_list = {"DEFAULT_LAYER", "SERVICE"};
  model.widgets.at("speed_label").gui_layer = NameList{"SERVICE"};
  EXPECT_EQ(toolkit::set_status(model, "g_set_speed", {"RUN"}), "");
  EXPECT_EQ(statuses_of(model, "speed"), (StatusList{"IDLE"}));
  EXPECT_EQ(statuses_of(model, "speed_label"), (StatusList{"IDLE"}));
}

// The result follows the order of the SELECTED_SET list, g_set_time, g_set_speed, lone, with
// groups expanded to their members. lone is named although it neither held nor receives the
// status.
TEST(set_status_test, shared_status_moves_to_a_group_and_reports_every_entry) {
  Model model = status_model();
  std::string reported = toolkit::set_status(model, "g_set_speed", {"SELECTED_SET"});

  EXPECT_EQ(reported, "time,time_label,speed,speed_label,lone");
  for (const char* former : {"time", "time_label"})
    EXPECT_EQ(statuses_of(model, former), (StatusList{"IDLE"})) << former;
  for (const char* member : {"speed", "speed_label"})
    EXPECT_EQ(statuses_of(model, member), (StatusList{"IDLE", "SELECTED_SET"})) << member;
  // The holder is given as the zero-based position in the shared list plus the entry itself, here
  // the group name and not its members.
  EXPECT_EQ(toolkit::get_widget_with_status_from_statusSharedList(model, "SELECTED_SET"),
            (toolkit::SharedStatusHolder{1, "g_set_speed"}));
}

// The names come from the shared list's entries, so digit_1 is reported without having held the
// status, and "other" is missing although its list changed. The lookup searches the same entries,
// hence nullopt while "other" holds SELECTED_DIGIT.
TEST(set_status_test, shared_status_on_a_widget_outside_the_list_is_not_reported_for_it) {
  Model model = status_model();
  std::string reported = toolkit::set_status(model, "other", {"SELECTED_DIGIT"});
  EXPECT_EQ(reported, "digit_1,digit_0,digit_label_0");
  EXPECT_EQ(statuses_of(model, "other"), (StatusList{"IDLE", "HIDE", "SELECTED_DIGIT"}));
  EXPECT_EQ(toolkit::get_widget_with_status_from_statusSharedList(model, "SELECTED_DIGIT"),
            std::nullopt);
}

// SELECTED_SET is given twice on purpose. Clearing it again for the repeat would take it from lone
// and append it behind SELECTED_DIGIT, so the expected order shows that this does not happen.
TEST(set_status_test, two_shared_statuses_in_one_call_are_each_cleared_once) {
  Model model = status_model();
  toolkit::set_status(model, "lone", {"SELECTED_SET", "SELECTED_DIGIT", "SELECTED_SET"});
  EXPECT_EQ(statuses_of(model, "lone"), (StatusList{"IDLE", "SELECTED_SET", "SELECTED_DIGIT"}));
  EXPECT_EQ(statuses_of(model, "time"), (StatusList{"IDLE"}));
  EXPECT_EQ(statuses_of(model, "digit_0"), (StatusList{"IDLE", "SHOW"}));
}

// FREEZE blocks a status from being set, but must not block the clearing, or two entries would
// hold the shared status at once.
TEST(set_status_test, frozen_former_holder_still_loses_a_shared_status) {
  Model model = status_model();
  model.widgets.at("time").status.emplace_back("FREEZE");
  toolkit::set_status(model, "lone", {"SELECTED_SET"});
  EXPECT_EQ(statuses_of(model, "time"), (StatusList{"IDLE", "FREEZE"}));
}

// FREEZE can itself be removed, and does not protect the rest of the list. Both CLICKED entries
// go, the null stays, and time_label is reported although it held neither status.
TEST(remove_status_test, removes_every_occurrence_and_reports_targets_in_order) {
  Model model = status_model();
  model.widgets.at("time").status = {"CLICKED", std::nullopt, "IDLE", "CLICKED", "FREEZE"};
  EXPECT_EQ(toolkit::remove_status(model, "g_set_time", {"CLICKED", "FREEZE"}), "time,time_label");
  EXPECT_EQ(statuses_of(model, "time"), (StatusList{std::nullopt, "IDLE"}));
  EXPECT_EQ(statuses_of(model, "time_label"), (StatusList{"IDLE", "SELECTED_SET"}));
}

// Here a layer mismatch skips just the one widget, whereas in set_status it cancels the call for
// the whole group.
TEST(remove_status_test, skips_and_does_not_report_widgets_off_the_active_layer) {
  Model model = status_model();
  model.gui_layer_list = {"DEFAULT_LAYER", "SERVICE"};
  model.widgets.at("time").gui_layer = NameList{"SERVICE"};
  EXPECT_EQ(toolkit::remove_status(model, "g_set_time", {"SELECTED_SET"}), "time_label");
  EXPECT_EQ(statuses_of(model, "time"), (StatusList{"IDLE", "SELECTED_SET"}));
}

// lone is the third entry of SELECTED_SET, hence position 2. Setting it there has already cleared
// the g_set_time widgets, so the removal below leaves no holder.
TEST(shared_status_lookup_test, finds_a_widget_entry_and_reports_none_when_unheld) {
  Model model = status_model();
  toolkit::set_status(model, "lone", {"SELECTED_SET"});
  EXPECT_EQ(toolkit::get_widget_with_status_from_statusSharedList(model, "SELECTED_SET"),
            (toolkit::SharedStatusHolder{2, "lone"}));
  toolkit::remove_status(model, "lone", {"SELECTED_SET"});
  EXPECT_EQ(toolkit::get_widget_with_status_from_statusSharedList(model, "SELECTED_SET"),
            std::nullopt);
}

}  // namespace
}  // namespace zelvo::test
