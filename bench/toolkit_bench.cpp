// Toolkit figures under a real Tk (run it under Xvfb: scripts/bench):
//  - one view call that re-applies all 39 widgets of a panel-sized model after every widget's
//    main status changed (IDLE <-> RUN), at scale one half;
//  - set_status on a group, with a switch status and with a shared status;
//  - the panel's 23 pictures (images/, all PNG files but the window icon) read and scaled to
//    one half, as pixels and as Tk photo images: what start-up spends on pictures.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "toolkit/VEZ_Tk_Functions.hpp"

namespace {

using namespace zelvo::toolkit;

// One table row becomes one WidgetRecord in panel_like_model. The name is the key in the model, so
// it must be unique: a repeated name would replace the earlier record and leave fewer widgets to
// measure. Vertical position is given by the lower edge, as the table shows: but_process (bottom
// 72, height 396) and but_toggle_shake (276, 192) both end at 468.
struct WidgetRow {
  const char* name;
  const char* group;
  const char* extra_class;
  int x, bottom, width, height;
  // Chooses between the two kinds of content: true gives the widget the start picture, false gives
  // it its own name as text.
  bool with_image;
};

// The panel's 39 widgets: names, groups, geometry in design units.
constexpr WidgetRow kRows[] = {
    {"but_process", "g_but_process", "but_process", 0, 72, 462, 396, true},
    {"but_zelvodevice_label_type", "g_but_process", "but_label", 12, 345, 300, 115, false},
    {"but_zelvodevice_label_sn", "g_but_process", "but_label", 12, 84, 250, 55, false},
    {"but_zelvodevice_label_com", "g_but_process", "but_label", 280, 84, 170, 55, false},
    {"but_toggle_shake", "", "but_toggle", 468, 276, 216, 192, true},
    {"but_toggle_heat", "", "but_toggle", 690, 276, 216, 192, true},
    {"but_elm", "", "but_process", 468, 72, 216, 192, true},
    {"but_reset", "", "but_toggle", 690, 72, 216, 192, true},
    {"but_set_time", "g_but_set_time", "but_set_image", 930, 276, 288, 192, true},
    {"but_set_label_time", "g_but_set_time", "but_set", 954, 294, 240, 57, false},
    {"but_set_speed", "g_but_set_speed", "but_set_image", 1230, 276, 288, 192, true},
    {"but_set_label_speed", "g_but_set_speed", "but_set", 1254, 294, 240, 57, false},
    {"but_set_acc", "g_but_set_acc", "but_set_image", 1530, 276, 288, 192, true},
    {"but_set_label_acc", "g_but_set_acc", "but_set", 1554, 294, 240, 57, false},
    {"but_set_temp", "g_but_set_temp", "but_set_image", 1830, 276, 288, 192, true},
    {"but_set_label_temp", "g_but_set_temp", "but_set", 1854, 294, 240, 57, false},
    {"but_digit_bgimg", "", "but_set_image", 930, 72, 786, 192, true},
    {"but_digit_3", "g_but_digit_3", "but_set_digit", 936, 78, 180, 180, true},
    {"but_digit_label_3", "g_but_digit_3", "but_set_digit", 936, 108, 180, 114, false},
    {"but_digit_2", "g_but_digit_2", "but_set_digit", 1134, 78, 180, 180, true},
    {"but_digit_label_2", "g_but_digit_2", "but_set_digit", 1134, 108, 180, 114, false},
    {"but_digit_1", "g_but_digit_1", "but_set_digit", 1332, 78, 180, 180, true},
    {"but_digit_label_1", "g_but_digit_1", "but_set_digit", 1332, 108, 180, 114, false},
    {"but_digit_0", "g_but_digit_0", "but_set_digit", 1530, 78, 180, 180, true},
    {"but_digit_label_0", "g_but_digit_0", "but_set_digit", 1530, 108, 180, 114, false},
    {"but_digit_two_points_left", "", "but_set_digit", 1314, 130, 18, 80, false},
    {"but_digit_two_points_right", "", "but_set_digit", 1512, 130, 18, 80, false},
    {"but_digit_one_point_right", "", "but_set_digit", 1512, 118, 18, 80, false},
    {"but_count_up", "", "but_toggle", 1728, 72, 192, 192, true},
    {"but_count_down", "", "but_toggle", 1926, 72, 192, 192, true},
    {"lbl_device_status", "g_lbl_device_status", "lbl_device_status", 0, 0, 2118, 60, true},
    {"lbl_device_status_lbl", "g_lbl_device_status", "lbl_status_word", 1900, 10, 200, 40, false},
    {"lbl_device_status_marker", "g_lbl_device_status", "lbl_device_status", 1925, 16, 30, 30,
     true},
    {"lbl_device_status_msg", "g_lbl_device_status", "lbl_device_status", 500, 9, 1345, 45, false},
    {"lbl_gui_tooltip", "g_lbl_device_status", "lbl_device_status", 15, 7, 800, 48, false},
    {"lbl_run_info", "g_lbl_run_info", "lbl_run_info", 930, 72, 786, 192, true},
    {"lbl_run_info_time", "g_lbl_run_info", "lbl_run_info", 954, 90, 256, 57, false},
    {"lbl_run_info_speed", "g_lbl_run_info", "lbl_run_info", 1195, 90, 256, 57, false},
    {"lbl_run_info_temp", "g_lbl_run_info", "lbl_run_info", 1457, 90, 256, 57, false},
};

// An opaque grey picture. (Partly transparent pictures make Tk blend them with the window on
// the client side at every redraw, which costs several times more.)
Image solid_image(TkApp& app, int width, int height, unsigned char grey) {
  // Four bytes per pixel, so a 231 by 198 picture takes 182,952 bytes. The product is computed as
  // int before the cast, so it has to fit in one. The fill sets the alpha bytes to grey as well,
  // which the next step corrects.
  std::vector<unsigned char> pixels(static_cast<std::size_t>(width * height * 4), grey);
  // Alpha is the last byte of each pixel, at index 3, 7, 11 and so on. Without this pass it would
  // hold the grey value, 90 or 160, and the picture would be partly transparent.
  for (std::size_t alpha = 3; alpha < pixels.size(); alpha += 4) pixels[alpha] = 255;
  return app.create_photo(width, height, pixels.data());
}

// A model shaped like the panel's: the same widgets, groups, status lists and kinds of options.
Model panel_like_model(TkApp& app) {
  // The handler does nothing, because the model needs something to bind and unbind but no
  // behaviour behind it.
  Callback handler([](const TkEvent&) {});
  // 231 by 198 is but_process (462 by 396) at one half, the scale the benchmarks use. The other
  // picture widgets share these two images whatever their own size.
  Image start = solid_image(app, 231, 198, 90);
  Image stop = solid_image(app, 231, 198, 160);
  // Tk reads a negative font size as pixels rather than points.
  Font font = app.create_font({.family = "Calibri", .size = -23});
  const Bindings mouse{{"<Button-1>", handler},
                       {"<ButtonRelease>", handler},
                       {"<Enter>", handler},
                       {"<Leave>", handler}};
  // A subset of the four sequences in mouse: RUN unbinds the two click sequences and leaves Enter
  // and Leave alone, and IDLE lists all four again. Alternating between the statuses therefore
  // involves bindings as well as colours.
  const EventSequences clicks{"<Button-1>", "<ButtonRelease>"};

  Model model;
  model.status_single_list = {"FREEZE", "CLICKED"};
  // IDLE and RUN, the two statuses the benchmarks alternate between, belong to the same switch
  // list.
  model.status_switch_lists = {{"HIDE", "SHOW"},
                               {"IDLE", "EXEC", "ERROR", "ECO", "RUN", "DISABLED", "BUT_PRESSED"},
                               {"ON", "OFF"},
                               {"ELM_OPEN", "ELM_CLOSED"}};
  // The names listed here are groups from kRows, each made of a picture and its label.
  // BM_set_status_shared_on_group alternates between the first two.
  model.status_shared_list.insert_or_assign(
      "SELECTED_SET",
      NameList{"g_but_set_time", "g_but_set_speed", "g_but_set_acc", "g_but_set_temp"});
  model.status_shared_list.insert_or_assign(
      "SELECTED_DIGIT",
      NameList{"g_but_digit_3", "g_but_digit_2", "g_but_digit_1", "g_but_digit_0"});
  // Every widget has this class first, so these options concern all 39. Several classes below give
  // a different value for the same option and status, such as bg or forget under RUN.
  model.class_config.insert_or_assign(
      "gui",
      OrderedMap<OptionMap>{{"IDLE", {{"bg", "#666666"}, {"bind", mouse}, {"forget", false}}},
                            {"RUN", {{"bg", "#f0f0f0"}, {"unbind", clicks}, {"forget", false}}},
                            {"SHOW", {{"forget", false}}},
                            {"HIDE", {{"forget", true}}},
                            {"CLICKED", {{"bg", "#ffe680"}}}});
  model.class_config.insert_or_assign(
      "but_process", OrderedMap<OptionMap>{{"IDLE", {{"image", start}}},
                                           {"RUN", {{"image", stop}, {"bg", "#666666"}}}});
  model.class_config.insert_or_assign(
      "but_label", OrderedMap<OptionMap>{{"IDLE", {{"foreground", "#ffffff"}}},
                                         {"RUN", {{"foreground", "#ffffff"}, {"bg", "#666666"}}}});
  // Has entries for ON and OFF only, so for widgets of this class a change between IDLE and RUN
  // brings options from gui alone.
  model.class_config.insert_or_assign(
      "but_toggle",
      OrderedMap<OptionMap>{{"ON", {{"bg", "#339999"}}}, {"OFF", {{"bg", "#f0f0f0"}}}});
  // SELECTED_SET has options here but not in but_set_image, so of the two widgets in a set group
  // only the label has a colour for it.
  model.class_config.insert_or_assign(
      "but_set", OrderedMap<OptionMap>{{"IDLE", {{"bg", "#ffffff"}, {"fg", "#666666"}}},
                                       {"RUN", {{"fg", "#ffffff"}}},
                                       {"SELECTED_SET", {{"bg", "#ffe680"}}}});
  model.class_config.insert_or_assign(
      "but_set_image",
      OrderedMap<OptionMap>{{"IDLE", {{"image", start}}}, {"RUN", {{"image", stop}}}});
  // The digits and the run display share one area of the panel (x 930, bottom 72, 786 by 192). RUN
  // sets forget on the 11 digit widgets and clears it on the four lbl_run_info ones, and IDLE does
  // the reverse for both, so each switch also changes which widgets are placed.
  model.class_config.insert_or_assign(
      "but_set_digit",
      OrderedMap<OptionMap>{
          {"IDLE", {{"bg", "#ffffff"}, {"fg", "#666666"}, {"font", font}, {"forget", false}}},
          {"RUN", {{"forget", true}}},
          {"SELECTED_DIGIT", {{"bg", "#ffe680"}}}});
  // Both statuses give the same colour, so the status bar's background has the same value on
  // either side of a switch.
  model.class_config.insert_or_assign(
      "lbl_device_status",
      OrderedMap<OptionMap>{{"IDLE", {{"bg", "#339999"}}}, {"RUN", {{"bg", "#339999"}}}});
  model.class_config.insert_or_assign(
      "lbl_status_word",
      OrderedMap<OptionMap>{{"IDLE", {{"text", "IDLE"}}}, {"RUN", {{"text", "RUN"}}}});
  model.class_config.insert_or_assign(
      "lbl_run_info", OrderedMap<OptionMap>{{"IDLE", {{"forget", true}}},
                                            {"RUN", {{"forget", false}, {"bg", "#ffffff"}}}});

  for (const auto& row : kRows) {
    // Every record starts as IDLE, which is why the benchmarks below can begin with RUN and have a
    // real change in their first iteration.
    WidgetRecord record{.classes = {"gui", row.extra_class},
                        .group = row.group,
                        .config = {{"relief", "flat"}, {"bd", 0}, {"tooltip", "Start|Stop Device"}},
                        .place = {.x = row.x,
                                  .y = {.height = row.height, .bottom = row.bottom},
                                  .width = row.width,
                                  .height = row.height},
                        .status = {"IDLE"}};
    if (row.with_image)
      record.config.insert_or_assign("image", start);
    else
      record.config.insert_or_assign("text", row.name);
    model.widgets.insert_or_assign(row.name, std::move(record));
  }
  validate_complete_init_model(model);
  // Derived from the finished widget table, so it has to follow the loop. The view benchmark takes
  // its list of names from here.
  model.widget_names = create_widget_name_lists(model);
  return model;
}

void BM_view_reapplies_all_widgets(benchmark::State& state) {
  // Declared before the model, and so destroyed after it: the model holds images and a font that
  // were created through this app.
  TkApp app({.frame_scale = FrameScale::half()});
  // The panel's 2118 by 468 design units at one half: the status bar's width of 2118 gives 1059,
  // and the upper edge of the highest widgets at 468 gives 234.
  app.call({"wm", "geometry", ".", "1059x234"});
  Model model = panel_like_model(app);
  // The initial view runs before the loop, so its cost stays out of the figure.
  view(app, model, {.init = true});
  const NameList& names = model.widget_names.at("AllAndGroups");
  bool run = false;
  for (auto _ : state) {
    // The status changes and the list that collects them are prepared with the clock stopped,
    // leaving the view call as the work that is timed.
    state.PauseTiming();
    // Flipped before use, so the first iteration goes from IDLE to RUN and every later one changes
    // the status again. A fixed value would leave nothing changed after the first pass.
    run = !run;
    std::vector<ApplyEntry> changed;
    for (const auto& name : names)
      changed.emplace_back(set_status(model, name, {run ? "RUN" : "IDLE"}));
    state.ResumeTiming();
    view(app, model, {.widget_name_list_apply_status = std::move(changed)});
  }
}
BENCHMARK(BM_view_reapplies_all_widgets)->Unit(benchmark::kMicrosecond);

// Times the model update alone, on a group of four widgets: view is never called here, and the app
// serves to create the model's images and font.
void BM_set_status_switch_on_group(benchmark::State& state) {
  TkApp app({.frame_scale = FrameScale::half()});
  Model model = panel_like_model(app);
  bool run = false;
  for (auto _ : state) {
    run = !run;
    benchmark::DoNotOptimize(set_status(model, "g_but_process", {run ? "RUN" : "IDLE"}));
  }
}
BENCHMARK(BM_set_status_switch_on_group);

void BM_set_status_shared_on_group(benchmark::State& state) {
  TkApp app({.frame_scale = FrameScale::half()});
  Model model = panel_like_model(app);
  bool time = false;
  for (auto _ : state) {
    // Alternating the group gives each call a different target from the one before. Repeating one
    // group would ask for a status it had already been given.
    time = !time;
    benchmark::DoNotOptimize(
        set_status(model, time ? "g_but_set_time" : "g_but_set_speed", {"SELECTED_SET"}));
  }
}
BENCHMARK(BM_set_status_shared_on_group);

// Looks only at the top level of the folder and matches the extension exactly, so a file ending in
// .PNG is left out. A missing folder makes directory_iterator throw.
std::vector<std::string> panel_pictures() {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(ZELVO_IMAGES_DIR))
    if (entry.path().extension() == ".png" && entry.path().stem() != "Icon32x32")
      files.push_back(entry.path().string());
  // Directory order is unspecified, and sorting makes every run handle the pictures in the same
  // sequence.
  std::sort(files.begin(), files.end());
  return files;
}

// The one benchmark here that creates no TkApp. Its time covers the whole set of pictures, not a
// single one.
void BM_load_panel_pictures_at_half(benchmark::State& state) {
  const auto files = panel_pictures();
  // One loader serves all iterations, so anything it keeps between loads carries over from one
  // iteration to the next.
  PictureLoader loader;  // as the panel reads them
  for (auto _ : state)
    for (const auto& file : files) benchmark::DoNotOptimize(loader.load(file, FrameScale::half()));
  // Reports how many files the time stands for, which shows when the folder's contents have
  // changed between two results.
  state.counters["pictures"] = static_cast<double>(files.size());
}
BENCHMARK(BM_load_panel_pictures_at_half)->Unit(benchmark::kMillisecond);

void BM_open_panel_pictures_at_half(benchmark::State& state) {
  TkApp app({.frame_scale = FrameScale::half()});
  const auto files = panel_pictures();
  for (auto _ : state) {
    // Created anew in each iteration, so the photos from one pass do not pile up in the vector
    // during the next. Its destruction falls inside the timed loop and counts towards the figure.
    std::vector<Image> photos;
    for (const auto& file : files) photos.push_back(open_image(app, FrameScale::half(), file));
    benchmark::DoNotOptimize(photos);
  }
}
BENCHMARK(BM_open_panel_pictures_at_half)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
