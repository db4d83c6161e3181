// validate_complete_init_model and create_widget_name_lists.
#include "toolkit/model_validation.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "test_models.hpp"

namespace zelvo::test {
namespace {

using toolkit::Model;
using toolkit::NameList;

// A valid model before validation: two grouped widgets and one loose one.
Model raw_model() {
  Model model;
  add_panel_status_lists(model);
  // These statuses must also be in the lists added above, or validation would refuse the class.
  model.class_config.insert_or_assign(
      "gui", toolkit::OrderedMap<toolkit::OptionMap>{{"IDLE", {{"bg", "#666666"}}},
                                                     {"HIDE", {{"forget", true}}}});
  model.widgets.insert_or_assign("a", label("g_one", {"IDLE"}));
  // The empty group name marks a loose widget, which differs from having no group at all: the
  // missing_group case resets the group and is rejected. The nullopt status entry is valid too.
  model.widgets.insert_or_assign("b", label("", {"IDLE", std::nullopt}));
  model.widgets.insert_or_assign("c", label("g_one", {"IDLE"}));
  return model;
}

// One way to spoil raw_model(), with the full error text it must produce.
struct BrokenModelCase {
  const char* what;
  std::function<void(Model&)> breakage;
  std::string message;
};

// Failure messages name the case rather than dumping its bytes.
void PrintTo(const BrokenModelCase& c, std::ostream* os) { *os << c.what; }

class validation_failure_test : public testing::TestWithParam<BrokenModelCase> {};

TEST_P(validation_failure_test, raises_the_exact_message) {
  // A fresh model for each case keeps one breakage from reaching the next.
  Model model = raw_model();
  GetParam().breakage(model);
  try {
    toolkit::validate_complete_init_model(model);
    // Reached only when validation accepts the broken model; an exception of another type leaves
    // the try block and fails the test as well.
    FAIL() << "no VEZ_TK_ValidationError";
  } catch (const toolkit::VEZ_TK_ValidationError& error) {
    // The message is a std::string, so this compares the text and not two pointers.
    EXPECT_EQ(error.what(), GetParam().message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Messages, validation_failure_test,
    testing::Values(
        BrokenModelCase{"status_in_two_lists",
                        [](Model& m) {
                          // RUN is put into two lists here. IDLE needs only one addition because
                          // the panel lists already hold it. The message names both, in this
                          // order.
                          m.status_single_list.push_back("RUN");
                          m.status_single_list.push_back("IDLE");
                          m.status_shared_list.insert_or_assign("RUN", NameList{});
                        },
                        "ERROR IN INIT_MODEL: The status: ['RUN', 'IDLE'] is/are used twice in one "
                        "of the lists: status_single_list, status_switch_lists, status_shared_list."
                        "A status is only allowed to be in one of these lists."},
        BrokenModelCase{
            "class_status_unlisted",
            [](Model& m) {
              // The options are empty, so the unlisted status name alone has to cause the error.
              m.class_config.at("gui").insert_or_assign("BLINK", toolkit::OptionMap{});
            },
            "ERROR IN INIT_MODEL: BLINK is not in one of the lists: status_single_list, "
            "status_switch_lists, status_shared_list."},
        BrokenModelCase{"no_layer_with_layers", [](Model& m) { m.gui_layer_list = {"MAIN"}; },
                        "ERROR IN INIT_MODEL: WIDGET: a has no defined layer."},
        BrokenModelCase{"empty_layer_list_of_widget",
                        [](Model& m) {
                          m.gui_layer_list = {"MAIN"};
                          // Every widget gets a valid layer first, so that a and c pass and the
                          // message can only be about b, whose list is then emptied.
                          for (auto& [name, w] : m.widgets) w.gui_layer = NameList{"MAIN"};
                          m.widgets.at("b").gui_layer = NameList{};
                        },
                        "ERROR IN INIT_MODEL: WIDGET: b has no defined layer."},
        BrokenModelCase{"undefined_layer",
                        [](Model& m) {
                          m.gui_layer_list = {"MAIN"};
                          // All three widgets name the undefined SERVICE layer, yet the message
                          // names only a: the check stops at the first widget in table order.
                          for (auto& [name, w] : m.widgets)
                            w.gui_layer = NameList{"MAIN", "SERVICE"};
                        },
                        "ERROR IN INIT_MODEL: Layer: SERVICE of WIDGET: a not defined in: "
                        "gui_layer_list."},
        BrokenModelCase{
            "missing_group", [](Model& m) { m.widgets.at("b").group.reset(); },
            "ERROR IN INIT_MODEL: In widget: b On of the required model dictionary keys "
            "(class, gui_layer, group) is missing"},
        BrokenModelCase{
            "undefined_class", [](Model& m) { m.widgets.at("c").classes.push_back("fancy"); },
            "ERROR IN INIT_MODEL: Class: fancy of WIDGET: c not defined in: class_config."},
        BrokenModelCase{
            "undefined_widget_status",
            [](Model& m) { m.widgets.at("b").status.emplace_back("BLINK"); },
            "ERROR IN INIT_MODEL: Status: BLINK of WIDGET: b not defined one of the lists: "
            "status_single_list, status_switch_lists, status_shared_list."}),
    [](const auto& case_info) { return std::string(case_info.param.what); });

TEST(validation_test, model_without_layers_gets_the_default_layer_everywhere) {
  Model model = raw_model();
  // LEFTOVER is defined nowhere. With layers in the model it would be an undefined layer, but
  // without them it is overwritten by the default.
  model.widgets.at("a").gui_layer = NameList{"LEFTOVER"};
  toolkit::validate_complete_init_model(model);
  EXPECT_EQ(model.gui_layer_list, NameList{"DEFAULT_LAYER"});
  EXPECT_EQ(model.gui_layer_active, "DEFAULT_LAYER");
  for (const auto& [name, widget] : model.widgets)
    EXPECT_EQ(widget.gui_layer, NameList{"DEFAULT_LAYER"}) << name;
}

TEST(name_lists_test, derive_all_groups_and_layers_in_table_order) {
  Model model = raw_model();
  // Validation has to come first, since it puts the widgets on DEFAULT_LAYER, the layer whose list
  // is expected below.
  toolkit::validate_complete_init_model(model);
  auto lists = toolkit::create_widget_name_lists(model);

  NameList names;
  for (const auto& [name, list] : lists) names.push_back(name);
  // The general lists come first, then the layer, then the group. The empty group name of b gives
  // no list of its own.
  EXPECT_EQ(names, (NameList{"All", "AllAndGroups", "DEFAULT_LAYER", "g_one"}));
  EXPECT_EQ(lists.at("All"), (NameList{"a", "b", "c"}));
  // The group stands once, at the place of its first member a; c adds nothing more, and the loose
  // b appears under its own name.
  EXPECT_EQ(lists.at("AllAndGroups"), (NameList{"g_one", "b"}));
  EXPECT_EQ(lists.at("DEFAULT_LAYER"), (NameList{"a", "b", "c"}));
  EXPECT_EQ(lists.at("g_one"), (NameList{"a", "c"}));
  EXPECT_EQ(model.groups, NameList{"g_one"});
}

TEST(name_lists_test, widget_on_a_layer_without_a_list_raises_the_layer_name) {
  Model model = raw_model();
  // Validation is left out on purpose: it would reject GHOST with its own message before the lists
  // are built.
  model.gui_layer_list = {"MAIN"};
  for (auto& [name, widget] : model.widgets) widget.gui_layer = NameList{"MAIN"};
  model.widgets.at("c").gui_layer = NameList{"MAIN", "GHOST"};
  // The inner catch checks the text and throws again so that EXPECT_THROW sees the exception.
  // Without the outer check, a call that throws nothing would pass unnoticed.
  EXPECT_THROW(
      {
        try {
          toolkit::create_widget_name_lists(model);
        } catch (const toolkit::VEZ_TK_ValidationError& error) {
          EXPECT_STREQ(error.what(), "'GHOST'");
          throw;
        }
      },
      toolkit::VEZ_TK_ValidationError);
}

}  // namespace
}  // namespace zelvo::test
