// The class table: for each class, the options that each of its statuses gives a widget.
// Every widget has the class "gui" first; later classes override it status by status.
#include <initializer_list>
#include <string>

#include "panel/layout.hpp"

namespace zelvo::panel {
namespace {

using toolkit::Bindings;
using toolkit::EventSequences;
using toolkit::OptionMap;
using toolkit::OrderedMap;

// Gives every status of one table row the same options.
void row(OrderedMap<OptionMap>& statuses, std::initializer_list<const char*> names,
         const OptionMap& options) {
  // A status named again in a later call has its whole option map replaced, not merged with the
  // earlier one.
  for (const char* name : names) {
    statuses.insert_or_assign(name, options);
  }
}

// Makes an owned std::string, so the option values do not hold views.
std::string color(std::string_view value) { return std::string(value); }

}  // namespace

// Builds the table class by class, starting with the common "gui" rows. Each class reference is
// used only until the next class is added, so none has to survive a later insertion into the map.
// Keep that order when adding rows.
OrderedMap<OrderedMap<OptionMap>> panel_class_config(const LayoutResources& resources) {
  const auto& picture = resources.picture;
  // Every sequence gets the same callback, so update_model has to tell the events apart itself.
  const auto bind = [&](std::initializer_list<const char*> sequences) {
    Bindings bindings;
    for (const char* sequence : sequences) {
      bindings.push_back({.trigger = sequence, .func = resources.update_model});
    }
    return bindings;
  };
  // Enter and Leave are left out, so the rows that unbind clicks do not name the tooltip events.
  const EventSequences unbind_clicks{"<Button-1>", "<ButtonRelease>"};
  const auto& font_digit = resources.fonts.font_digit;
  const std::string enabled = color(color_enabled_widget_back);
  const std::string disabled = color(color_disabled_widget_back);
  const std::string selected = color(color_but_selected);
  const std::string not_selected = color(color_but_not_selected);
  const std::string bright = color(color_txt_bright);
  const std::string dark = color(color_txt_dark);

  OrderedMap<OrderedMap<OptionMap>> classes;

  auto& gui = classes["gui"];
  row(gui, {"IDLE"},
      {{"bg", enabled},
       {"bind", bind({"<Button-1>", "<ButtonRelease>", "<Enter>", "<Leave>"})},
       {"forget", false}});
  row(gui, {"EXEC", "RUN", "ECO"},
      {{"bg", disabled}, {"unbind", unbind_clicks}, {"forget", false}});
  // Enter and Leave are bound here as well as in IDLE, because an instrument can start in ERROR
  // with no IDLE before it.
  row(gui, {"ERROR"},
      {{"bg", disabled},
       {"bind", bind({"<Enter>", "<Leave>"})},
       {"unbind", unbind_clicks},
       {"forget", false}});
  // SHOW and HIDE set nothing but "forget", so they carry no colours or bindings of their own.
  row(gui, {"SHOW"}, {{"forget", false}});
  row(gui, {"HIDE"}, {{"forget", true}});
  row(gui, {"DISABLED"}, {{"bg", disabled}, {"unbind", unbind_clicks}});
  row(gui, {"BUT_PRESSED", "CLICKED"}, {{"bg", color(color_but_pressed)}});
  // An empty row still creates the status entry, with no options in it.
  row(gui, {"FREEZE"}, {});

  auto& device_label = classes["but_zelvodevice_label"];
  row(device_label, {"IDLE", "EXEC", "ERROR", "ECO", "DISABLED"}, {{"foreground", bright}});
  // The "gui" row for RUN unbinds clicks and gives the disabled background; this one binds the
  // press again and restores the enabled colour, so the label can be clicked during a run.
  row(device_label, {"RUN"},
      {{"foreground", bright}, {"bg", enabled}, {"bind", bind({"<Button-1>"})}});

  auto& toggle_shake = classes["but_toggle_shake"];
  row(toggle_shake, {"ON"}, {{"bg", color(color_but_on_shake)}});
  row(toggle_shake, {"OFF"}, {{"bg", disabled}});

  auto& toggle_heat = classes["but_toggle_heat"];
  row(toggle_heat, {"ON"}, {{"bg", color(color_but_on_heat)}});
  row(toggle_heat, {"OFF"}, {{"bg", disabled}});

  auto& process = classes["but_process"];
  row(process, {"IDLE", "ERROR", "DISABLED"}, {{"image", picture("but_process_start.png")}});
  // No picture is named for EXEC, so this class does not choose between start and stop while it
  // lasts.
  row(process, {"EXEC"}, {});
  row(process, {"RUN"},
      {{"image", picture("but_process_stop.png")},
       {"bg", enabled},
       {"bind", bind({"<Button-1>"})}});

  auto& elm = classes["but_elm"];
  // The picture names the opposite of the status, offering the action a press would ask for, just
  // as the process button shows start when idle and stop during a run.
  row(elm, {"ELM_OPEN"}, {{"image", picture("but_elm_close.png")}});
  row(elm, {"ELM_CLOSED"}, {{"image", picture("but_elm_open.png")}});
  row(elm, {"EXEC", "ERROR", "RUN", "ECO", "DISABLED"}, {});

  row(classes["but_reset"], {"IDLE", "EXEC"}, {});

  auto& set = classes["but_set"];
  row(set, {"IDLE"}, {{"bg", not_selected}, {"fg", dark}});
  row(set, {"EXEC"}, {{"bg", disabled}, {"fg", bright}});
  row(set, {"RUN", "ERROR", "ECO", "DISABLED"}, {{"fg", bright}});
  // Only the background changes; text colour and picture are left to the other statuses.
  row(set, {"SELECTED_SET"}, {{"bg", selected}});

  // The item name builds both the class and the file names: "speed" gives "but_set_speed",
  // "but_set_speed.png" and "but_set_speed_no_border.png".
  for (const std::string item : {"time", "speed", "acc", "temp"}) {
    auto& set_item = classes["but_set_" + item];
    row(set_item, {"IDLE"}, {{"image", picture("but_set_" + item + ".png")}});
    row(set_item, {"EXEC", "RUN", "ERROR", "ECO", "DISABLED"},
        {{"image", picture("but_set_" + item + "_no_border.png")}});
  }

  auto& digit = classes["but_set_digit"];
  row(digit, {"IDLE"},
      {{"bg", not_selected}, {"fg", dark}, {"font", font_digit}, {"forget", false}});
  row(digit, {"EXEC", "ERROR", "ECO"},
      {{"bg", disabled}, {"fg", bright}, {"font", font_digit}, {"forget", false}});
  // A run hides the digits to make room for the run information. The other main statuses in this
  // class set "forget" to false, which brings them back.
  row(digit, {"RUN"}, {{"forget", true}});
  // DISABLED keeps the unselected background, unlike EXEC, ERROR and ECO, and differs from IDLE
  // just in its text colour.
  row(digit, {"DISABLED"},
      {{"bg", not_selected}, {"fg", bright}, {"font", font_digit}, {"forget", false}});
  row(digit, {"SELECTED_DIGIT"}, {{"bg", selected}});

  auto& digit_background = classes["but_set_digit_bg_img"];
  row(digit_background, {"IDLE"}, {{"image", picture("but_digit_bgimg.png")}});
  row(digit_background, {"EXEC", "RUN", "ERROR", "ECO", "DISABLED"},
      {{"image", picture("but_digit_bgimg_no_border.png")}});

  auto& status = classes["lbl_device_status"];
  row(status, {"IDLE", "ECO", "EXEC", "DISABLED", "RUN"}, {{"bg", color(color_status_okay)}});
  row(status, {"ERROR"}, {{"bg", color(color_status_error)}});

  auto& status_word = classes["lbl_device_status_lbl"];
  row(status_word, {"IDLE"}, {{"text", std::string("IDLE")}});
  row(status_word, {"ERROR"}, {{"text", std::string("ERROR")}});
  // DISABLED shares the word of EXEC, so the label has no text of its own for it.
  row(status_word, {"EXEC", "DISABLED"}, {{"text", std::string("EXEC")}});
  row(status_word, {"ECO"}, {{"text", std::string("ECO")}});
  row(status_word, {"RUN"}, {{"text", std::string("RUN")}});

  auto& run_info = classes["lbl_run_info"];
  // The reverse of the digits: hidden in these statuses and shown in RUN. FREEZE hides too,
  // although its "gui" row is empty.
  row(run_info, {"IDLE", "EXEC", "ERROR", "ECO", "FREEZE"}, {{"forget", true}});
  row(run_info, {"RUN"}, {{"forget", false}, {"bg", not_selected}});

  return classes;
}

}  // namespace zelvo::panel
