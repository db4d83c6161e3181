// The view synchroniser: creates, places and configures Tk widgets so that they follow the model.
//
// view() with `init` creates one Tk widget per widget record, as a child of the root window
// named after the record ("." + name), derives its status options and applies them. Later calls
// re-apply the widgets named by set_status/remove_status results, and may switch the active
// layer. Every call ends by letting Tk redraw the window; no event is handled inside view(), so
// a caller may change the model and call view() without a handler running in between.
//
// Pixels are design units times the root's frame scale, truncated toward zero. Messages for a
// status a widget does not define and for an unknown special option go to standard output; the
// rest of the widget is still configured.
//
// Thread safety: everything here touches Tk: the event-loop thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "toolkit/tk_app.hpp"
#include "toolkit/widget_model.hpp"

namespace zelvo::toolkit {

/// One entry of widget_name_list_apply_status: a widget name, names joined by "," (as
/// set_status returns them), or a list of names. Empty entries are skipped.
using ApplyEntry = std::variant<std::string, NameList>;

/// Named arguments of view().
struct ViewOptions {
  bool init = false;  ///< create every widget first (once, at start-up)
  std::vector<ApplyEntry> widget_name_list_apply_status{};  ///< widgets to bring up to date
  std::optional<std::string> to_layer{};                    ///< layer to make active
};

/// Brings the window in line with the model; see the file comment. Throws TkError when Tk
/// rejects an option value.
void view(TkApp& root, Model& model, const ViewOptions& options = {});

/// `value` design units in pixels, as an unrounded fraction.
double scale_value(FrameScale scale, double value);

/// Top edge in design units of an element `element_height` high whose bottom edge is `bottom`
/// above the bottom of a frame `frame_height` high. Not scaled.
int inkscape_y_translate(int frame_height, int element_height, int bottom);

/// Creates and places the Tk widget of one record. A "use_image" in `place` becomes the size of
/// the record's "image" option in design units and is written back into the record.
void create_widget(TkApp& root, const std::string& name, WidgetRecord& record);

/// Derives `status_config` from the record's classes: later classes override earlier ones for
/// the same status and option; an overridden option keeps its first position.
void create_status_config_dict(const Model& model, WidgetRecord& record);

/// Configures the widget from its statuses (later ones win) and its own config (wins over all):
/// plain options in one configure call, then the special options in order.
void apply_status(TkApp& root, Model& model, const std::string& name);

/// Carries out one special option ("forget", "bind", "unbind", "stack", "tags", "text" of a Text
/// or Entry, "validatecommand"); prints "MISSING widget option: <option>" for anything else.
void widget_configure(TkApp& root, Model& model, const std::string& name, std::string_view option,
                      const OptionValue& value);

/// Makes `layer` active: widgets on it are placed again and re-applied, the others removed from
/// the placement.
void change_gui_layer_active(TkApp& root, Model& model, const std::string& layer);

}  // namespace zelvo::toolkit
