// The view synchroniser against a real Tk: placement, options, bindings, stacking, text widgets.
#include "toolkit/view.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "test_models.hpp"
#include "tk_fixture.hpp"

namespace zelvo::test {
namespace {

using testing::HasSubstr;
using toolkit::Bindings;
using toolkit::EventSequences;
using toolkit::Model;
using toolkit::NameList;
using toolkit::OptionMap;
using toolkit::OrderedMap;
using toolkit::StatusList;

// Builds small models for view() and records the events that bound handlers receive. The app from
// TkFixture is reset in TearDown, before these members are destroyed, so Tk cannot call the
// handler on a dead events_.
class view_test : public TkFixture {
 protected:
  // The lambda captures this and touches events_ only when called, so it does not matter that
  // on_event_ is initialised before events_.
  view_test() : on_event_([this](const toolkit::TkEvent& event) { events_.push_back(event); }) {}

  // Classes modelled on the panel's: "gui" for everything, "blue" overriding IDLE's background.
  Model model_with(std::initializer_list<std::pair<std::string, toolkit::WidgetRecord>> widgets,
                   NameList layers = {}) {
    // The order of `widgets` is the order of insertion into the model, which the stacking test
    // relies on for its starting order.
    Model model;
    add_panel_status_lists(model);
    // The panel's shared lists name entries such as g_set_time and lone, which these models do not
    // contain.
    model.status_shared_list.clear();
    model.gui_layer_list = std::move(layers);
    // ERROR and ECO hold the same two options in opposite order, so they differ only in whether
    // <Button-1> ends up bound. FREEZE has no options but is present, which makes it a known
    // status. EXEC is left out, and the test for unknown statuses depends on that.
    model.class_config.insert_or_assign(
        "gui",
        OrderedMap<OptionMap>{
            {"IDLE",
             {{"bg", "#666666"},
              {"bind", Bindings{{"<Button-1>", on_event_}, {"<Enter>", on_event_}}},
              {"forget", false}}},
            {"RUN",
             {{"bg", "#f0f0f0"}, {"unbind", EventSequences{"<Button-1>"}}, {"forget", false}}},
            {"HIDE", {{"forget", true}}},
            {"SHOW", {{"forget", false}}},
            {"CLICKED", {{"bg", "#ffe680"}, {"bind", Bindings{{"<Button-1>", on_event_}}}}},
            {"ERROR",
             {{"unbind", EventSequences{"<Button-1>"}},
              {"bind", Bindings{{"<Button-1>", on_event_}, {"<Enter>", on_event_}}}}},
            {"ECO",
             {{"bind", Bindings{{"<Button-1>", on_event_}, {"<Enter>", on_event_}}},
              {"unbind", EventSequences{"<Button-1>"}}}},
            {"FREEZE", {}}});
    // fg comes before bg here, the reverse of what the merged result shows, so that the test can
    // tell a replaced option from a newly added one.
    model.class_config.insert_or_assign(
        "blue", OrderedMap<OptionMap>{{"IDLE", {{"fg", "#ffffff"}, {"bg", "#0000ff"}}}});
    for (const auto& [name, record] : widgets) model.widgets.insert_or_assign(name, record);
    // Validation comes before the name lists are built, in the same order as in status_model.
    toolkit::validate_complete_init_model(model);
    model.widget_names = toolkit::create_widget_name_lists(model);
    return model;
  }

  toolkit::Callback on_event_;
  std::vector<toolkit::TkEvent> events_;
};

// Places are in design units, and `expected` holds the pixel values as the text that Tk's "place
// info" returns.
struct PlacementCase {
  const char* what;
  toolkit::FrameScale scale;
  toolkit::Place place;
  std::map<std::string, std::string> expected;
};

// Failure messages name the case rather than dumping its bytes.
void PrintTo(const PlacementCase& c, std::ostream* os) { *os << c.what; }

class placement_test : public view_test, public testing::WithParamInterface<PlacementCase> {};

TEST_P(placement_test, truncates_scaled_design_units) {
  // SetUp has already started an app at half scale; this replaces it, so it must come before any
  // widget is created.
  start_tk(GetParam().scale);
  toolkit::WidgetRecord record = label("", {"IDLE"});
  record.place = GetParam().place;
  Model model = model_with({{"w", record}});
  toolkit::view(app(), model, {.init = true});
  // An unplaced widget gives an empty map, and info[key] then yields an empty string, so each
  // comparison fails with its key instead of throwing.
  auto info = place_info("w");
  for (const auto& [key, value] : GetParam().expected) EXPECT_EQ(info[key], value) << key;
}

// The vertical position is counted from the bottom of a 468-unit frame: y = 468 - height - bottom,
// then scaled and truncated. For third_truncates that is 468 - 55 - 405 = 8, and 8 / 3 gives 2;
// likewise 280 / 3 gives 93 and 170 / 3 gives 56, where rounding would give 57.
INSTANTIATE_TEST_SUITE_P(
    Scales, placement_test,
    testing::Values(
        PlacementCase{"half_start_area",
                      toolkit::FrameScale::half(),
                      {.x = 0, .y = {.height = 396, .bottom = 72}, .width = 462, .height = 396},
                      {{"x", "0"}, {"y", "0"}, {"width", "231"}, {"height", "198"}}},
        PlacementCase{"half_status_strip",
                      toolkit::FrameScale::half(),
                      {.x = 0, .y = {.height = 60, .bottom = 0}, .width = 2118, .height = 60},
                      {{"x", "0"}, {"y", "204"}, {"width", "1059"}, {"height", "30"}}},
        PlacementCase{"third_truncates",
                      toolkit::FrameScale::third(),
                      {.x = 280, .y = {.height = 55, .bottom = 405}, .width = 170, .height = 55},
                      {{"x", "93"}, {"y", "2"}, {"width", "56"}, {"height", "18"}}},
        PlacementCase{"one_is_identity",
                      toolkit::FrameScale::one(),
                      {.x = 1925, .y = {.height = 40, .bottom = 16}, .width = 31, .height = 40},
                      {{"x", "1925"}, {"y", "412"}, {"width", "31"}, {"height", "40"}}}),
    [](const auto& case_info) { return std::string(case_info.param.what); });

// Options are merged in three steps: the classes of one status, then the statuses in list order,
// then the widget's own config. The null bg in the own config must leave CLICKED's colour
// standing.
TEST_F(view_test, later_statuses_and_own_options_win_and_null_overrides_nothing) {
  toolkit::WidgetRecord record = label("", {"IDLE", "CLICKED"});
  record.classes = {"gui", "blue"};
  record.config = {{"bg", toolkit::null_value}, {"text", "[exit] {$x \\"}, {"tooltip", "Tip"}};
  Model model = model_with({{"w", record}});
  toolkit::view(app(), model, {.init = true});

  const OptionMap& idle = model.widgets.at("w").status_config.at("IDLE");
  // gui supplies bg, bind and forget; blue replaces the value of bg in its first place and adds
  // fg, which makes four. The widget's own text and tooltip are not merged into status_config.
  ASSERT_EQ(idle.size(), 4u);
  EXPECT_EQ(idle.begin()->first, "bg");
  EXPECT_EQ(std::get<std::string>(idle.begin()->second), "#0000ff");
  EXPECT_EQ(cget("w", "bg"), "#ffe680");
  EXPECT_EQ(cget("w", "fg"), "#ffffff");
  EXPECT_EQ(cget("w", "text"), "[exit] {$x \\");

  // A real value in place of the null now beats CLICKED's colour too. The change reaches Tk only
  // through the next view() call that names the widget.
  model.widgets.at("w").config.insert_or_assign("bg", "#010203");
  toolkit::view(app(), model, {.widget_name_list_apply_status = {"w"}});
  EXPECT_EQ(cget("w", "bg"), "#010203");
}

// `button_bound` tells whether <Button-1> is still bound once the statuses have been applied.
struct BindingCase {
  const char* what;
  StatusList status;
  bool button_bound;
};

// Failure messages name the case rather than dumping its bytes.
void PrintTo(const BindingCase& c, std::ostream* os) { *os << c.what; }

class binding_order_test : public view_test, public testing::WithParamInterface<BindingCase> {};

// bind and unbind act on the same widget one after the other, so whichever comes later in the
// merged options decides.
TEST_P(binding_order_test, special_options_run_in_merged_order) {
  Model model = model_with({{"w", label("", GetParam().status)}});
  toolkit::view(app(), model, {.init = true});
  EXPECT_EQ(bindings("w").find("<Button-1>") != std::string::npos, GetParam().button_bound)
      << bindings("w");
  // No status unbinds <Enter>, so it must survive in each case; this shows that unbind removes
  // just the sequences it lists.
  EXPECT_THAT(bindings("w"), HasSubstr("<Enter>"));
}

// For IDLE, RUN the merged order is bg, bind, forget, unbind, so the binding is made and then
// removed.
INSTANTIATE_TEST_SUITE_P(Statuses, binding_order_test,
                         testing::Values(BindingCase{"idle", {"IDLE"}, true},
                                         BindingCase{
                                             "later_status_unbinds", {"IDLE", "RUN"}, false},
                                         // A replaced option keeps its first place: RUN's
                                         // unbind stays before IDLE's bind.
                                         BindingCase{"later_status_binds", {"RUN", "IDLE"}, true},
                                         BindingCase{"unbind_then_bind", {"ERROR"}, true},
                                         BindingCase{"bind_then_unbind", {"ECO"}, false}),
                         [](const auto& case_info) { return std::string(case_info.param.what); });

// The event type 4 is ButtonPress in X numbering. The widget is reported by its model name,
// without the leading dot of the Tk path.
TEST_F(view_test, bound_handler_gets_the_event) {
  Model model = model_with({{"start_button", label("", {"IDLE"})}});
  toolkit::view(app(), model, {.init = true});
  app().call({"event", "generate", ".start_button", "<Button-1>", "-x", 3LL, "-y", 4LL});
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].type, 4);
  EXPECT_EQ(events_[0].widget, "start_button");
  EXPECT_EQ(events_[0].x, 3);
  EXPECT_EQ(events_[0].y, 4);
}

// HIDE sets forget to true after IDLE's false, so the widget exists but is not placed.
TEST_F(view_test, hide_removes_the_placement_and_show_restores_it) {
  Model model = model_with({{"w", label("", {"IDLE", "HIDE"})}});
  toolkit::view(app(), model, {.init = true});
  EXPECT_TRUE(place_info("w").empty());
  EXPECT_EQ(app().call({"winfo", "ismapped", ".w"}), "0");

  // SHOW replaces HIDE in their switch list, and set_status returns "w", which goes straight into
  // the next view() call. The width of 100 design units becomes 50 pixels at half scale.
  auto changed = toolkit::set_status(model, "w", {"SHOW"});
  toolkit::view(app(), model, {.widget_name_list_apply_status = {changed}});
  EXPECT_EQ(place_info("w")["width"], "50");
  EXPECT_EQ(app().call({"winfo", "ismapped", ".w"}), "1");
}

// EXEC is in the panel's status lists but no class configures it, and blink is no widget option.
// fg stands after blink, so its value shows that the run goes on past the unknown option.
TEST_F(view_test, unknown_status_and_option_are_reported_and_the_rest_applies) {
  toolkit::WidgetRecord record = label("", {"IDLE", "EXEC"});
  record.config = {{"blink", 3}, {"fg", "#00ff00"}};
  Model model = model_with({{"w", record}});
  testing::internal::CaptureStdout();
  toolkit::view(app(), model, {.init = true});
  // Capturing has to end before the checks, since gtest prints its own failure messages to stdout.
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed, "w - apply_status() - status missing: 'EXEC'\nMISSING widget option: blink\n");
  EXPECT_EQ(cget("w", "bg"), "#666666");
  EXPECT_EQ(cget("w", "fg"), "#00ff00");
}

// An entry may be a comma-joined string, as set_status returns it, or a list of names. Empty ones
// must be harmless, because set_status returns "" when nothing changed.
TEST_F(view_test, applies_joined_names_and_lists_and_skips_empty_entries) {
  Model model = model_with({{"a", label("", {"IDLE"})},
                            {"b", label("", {"IDLE"})},
                            {"c", label("", {"IDLE"})},
                            {"d", label("", {"IDLE"})}});
  toolkit::view(app(), model, {.init = true});
  for (const char* name : {"a", "b", "c", "d"})
    model.widgets.at(name).config.insert_or_assign("bg", "#123456");
  // d gets the new colour in its config as well but is not named here, so its old background
  // proves that view() touches just the listed widgets.
  toolkit::view(app(), model,
                {.widget_name_list_apply_status = {"a,b", "", NameList{}, NameList{"c"}}});
  for (const char* name : {"a", "b", "c"}) EXPECT_EQ(cget(name, "bg"), "#123456") << name;
  EXPECT_EQ(cget("d", "bg"), "#666666");
}

// Tk lists children from the lowest to the topmost. The steps build on each other, starting from
// .a .b .c, so their order must not be changed.
TEST_F(view_test, stack_raises_and_lowers_relative_to_other_widgets) {
  Model model = model_with(
      {{"a", label("", {"IDLE"})}, {"b", label("", {"IDLE"})}, {"c", label("", {"IDLE"})}});
  toolkit::view(app(), model, {.init = true});
  auto stack = [&](const char* name, toolkit::StackMode mode, const char* other) {
    toolkit::widget_configure(app(), model, name, "stack", toolkit::StackOrder{mode, other});
    return app().call({"winfo", "children", "."});
  };
  // An empty name means no reference widget: lift goes to the very top and lower to the very
  // bottom.
  EXPECT_EQ(stack("a", toolkit::StackMode::lift, ""), ".b .c .a");
  EXPECT_EQ(stack("a", toolkit::StackMode::lower, "c"), ".b .a .c");
  EXPECT_EQ(stack("c", toolkit::StackMode::lower, ""), ".c .b .a");
  EXPECT_EQ(stack("c", toolkit::StackMode::lift, "b"), ".b .c .a");
  // An unknown reference widget leaves the order alone; treated like an empty name, it would have
  // moved b to the top.
  EXPECT_EQ(stack("b", toolkit::StackMode::lift, "no_such_widget"), ".b .c .a");
}

// The content mixes plain text, an image and tagged text, with brackets, a dollar sign and an
// unbalanced brace that Tcl would interpret if the text were evaluated as a script.
TEST_F(view_test, scrolled_text_shows_tagged_content_and_images) {
  toolkit::Image dot = app().create_photo(2, 2, std::vector<unsigned char>(16, 255).data());
  toolkit::WidgetRecord record = label("", {"IDLE"});
  record.type = "ScrolledText";
  // Tk's text tags have no cursor option; the tag's foreground and lmargin1 must take effect all
  // the same.
  record.config = {
      {"tags", toolkit::TextTags{{"warning",
                                  {{"foreground", "#ff6b68"}, {"lmargin1", 4}, {"cursor", "x"}}}}},
      {"text",
       toolkit::TextContent{{"Searching [exit] $x\n", ""}, {dot, ""}, {"{warn", "warning"}}},
      {"spacing2", 3}};
  Model model = model_with({{"log", record}});
  toolkit::view(app(), model, {.init = true});

  // Tk keeps a newline of its own at the end of a text widget, which "end-1c" leaves out. The
  // image does not show up in the returned text.
  EXPECT_EQ(app().call({".log", "get", "1.0", "end-1c"}), "Searching [exit] $x\n{warn");
  EXPECT_EQ(app().call({".log", "image", "names"}), dot.name());
  // The image takes up index 2.0, so the five characters of "{warn" run from 2.1 up to, but not
  // including, 2.6.
  EXPECT_EQ(app().call({".log", "tag", "ranges", "warning"}), "2.1 2.6");
  EXPECT_EQ(app().call({".log", "tag", "cget", "warning", "-foreground"}), "#ff6b68");
  EXPECT_EQ(app().call({".log", "tag", "cget", "warning", "-lmargin1"}), "4");
  // The config sets no state, so the widget is left read-only after its content has been inserted.
  EXPECT_EQ(cget("log", "state"), "disabled");
  EXPECT_EQ(cget("log", "spacing2"), "3");
  EXPECT_EQ(app().call({"winfo", "class", ".log.ybar"}), "Scrollbar");
}

// With validate set to "key", Tk calls the handler before an edit takes effect, and a false result
// rejects the edit.
TEST_F(view_test, entry_text_and_validation_callback) {
  std::vector<std::string> seen;
  // values follows the order of the substitutions given to ValidateCommand, so values.at(0) is %P,
  // the text as it would be after the edit. An empty text passes.
  toolkit::ValidateCallback digits_only([&](const std::vector<std::string>& values) {
    seen = values;
    return values.at(0).find_first_not_of("0123456789") == std::string::npos;
  });
  toolkit::WidgetRecord record = label("", {"IDLE"});
  record.type = "Entry";
  record.config = {
      {"validate", "key"},
      {"validatecommand", toolkit::ValidateCommand{digits_only, {"%P", "%d", "%S", "%W"}}},
      {"text", "12"}};
  Model model = model_with({{"entry", record}});
  toolkit::view(app(), model, {.init = true});
  EXPECT_EQ(app().call({".entry", "get"}), "12");

  app().call({".entry", "insert", "end", "3"});
  // %P is the new text, %d is 1 for an insertion, %S the inserted part and %W the Tk path, which
  // keeps its leading dot here, unlike TkEvent::widget.
  EXPECT_EQ(seen, (std::vector<std::string>{"123", "1", "3", ".entry"}));
  // The proposed text "123[x]" contains non-digits, so the handler returns false and the entry
  // keeps 123.
  app().call({".entry", "insert", "end", "[x]"});
  EXPECT_EQ(app().call({".entry", "get"}), "123");
}

// The picture's pixels count as already scaled, so at half scale its 100 x 60 pixels stand for 200
// x 120 design units.
TEST_F(view_test, use_image_takes_the_size_from_the_scaled_picture) {
  std::vector<unsigned char> pixels(100 * 60 * 4, 200);
  toolkit::Image marker = app().create_photo(100, 60, pixels.data());
  toolkit::WidgetRecord record = label("", {"IDLE"});
  record.config = {{"image", marker}};
  record.place = {.x = 1925,
                  .y = {.height = toolkit::use_image, .bottom = 16},
                  .width = toolkit::use_image,
                  .height = toolkit::use_image};
  Model model = model_with({{"marker", record}});
  toolkit::view(app(), model, {.init = true});

  // view() writes the resolved lengths back into the model in place of use_image.
  const toolkit::Place& place = model.widgets.at("marker").place;
  EXPECT_EQ(place.y.height, toolkit::DesignLength{120});
  EXPECT_EQ(place.width, toolkit::DesignLength{200});
  EXPECT_EQ(place.height, toolkit::DesignLength{120});
  auto info = place_info("marker");
  // From the resolved height: 468 - 120 - 16 = 332 design units, which is 166 pixels at half
  // scale.
  EXPECT_EQ(info["y"], "166");
  EXPECT_EQ(info["width"], "100");
  EXPECT_EQ(info["height"], "60");
  EXPECT_EQ(cget("marker", "image"), marker.name());
}

// Each widget belongs to one or both layers, so the switch has to remove one, place one and keep
// the shared one placed.
TEST_F(view_test, changing_the_layer_places_its_widgets_and_removes_the_others) {
  auto on = [](NameList layers) {
    toolkit::WidgetRecord record = label("", {"IDLE"});
    record.gui_layer = std::move(layers);
    return record;
  };
  Model model = model_with({{"main_only", on({"MAIN"})},
                            {"service_only", on({"SERVICE"})},
                            {"both", on({"MAIN", "SERVICE"})}},
                           {"MAIN", "SERVICE"});
  model.gui_layer_active = "MAIN";
  // The widgets are created and the layer is switched in a single call, so the placements checked
  // below are those of SERVICE, not of the MAIN set just before.
  toolkit::view(app(), model, {.init = true, .to_layer = "SERVICE"});

  EXPECT_EQ(model.gui_layer_active, "SERVICE");
  EXPECT_TRUE(place_info("main_only").empty());
  EXPECT_FALSE(place_info("service_only").empty());
  EXPECT_FALSE(place_info("both").empty());
  // main_only is still in the model but off the active layer, so set_status cancels and reports
  // nothing.
  EXPECT_EQ(toolkit::set_status(model, "main_only", {"RUN"}), "");
}

}  // namespace
}  // namespace zelvo::test
