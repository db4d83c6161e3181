// The view synchroniser over the Tk layer. Every Tk call passes values as separate Tcl objects.
#include "toolkit/view.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>

#include "support/console.hpp"
#include "toolkit/status_sets.hpp"
#include "toolkit/tcl_interp.hpp"

namespace zelvo::toolkit {

namespace {

using detail::make_obj;
using detail::ObjRef;

// Options passed to Tk in the one configure call of apply_status, whatever the widget class.
constexpr std::array<std::string_view, 31> kDirectOptions = {"image",
                                                             "bg",
                                                             "background",
                                                             "fg",
                                                             "foreground",
                                                             "disabledforeground",
                                                             "disabledbackground",
                                                             "state",
                                                             "font",
                                                             "command",
                                                             "justify",
                                                             "anchor",
                                                             "relief",
                                                             "compound",
                                                             "bd",
                                                             "borderwidth",
                                                             "width",
                                                             "highlightthickness",
                                                             "highlightcolor",
                                                             "highlightbackground",
                                                             "inactiveselectbackground",
                                                             "selectbackground",
                                                             "selectforeground",
                                                             "selectborderwidth",
                                                             "insertbackground",
                                                             "insertborderwidth",
                                                             "padx",
                                                             "pady",
                                                             "validate",
                                                             "textvariable",
                                                             "variable"};

// Options kept for the program's own use and never given to Tk.
constexpr std::array<std::string_view, 4> kApplicationData = {"tooltip", "image_create",
                                                              "image_change_time", "image_list"};

// Tag options a Text widget's "tags" may set.
constexpr std::array<std::string_view, 14> kTagOptions = {
    "foreground", "background", "font",    "borderwidth", "justify",  "lmargin1", "lmargin2",
    "offset",     "relief",     "rmargin", "spacing1",    "spacing2", "spacing3", "underline"};

// The match is exact and case-sensitive, so "BG" would not match "bg". An option missing from
// kDirectOptions may still reach Tk through is_direct or as a special option.
template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
  for (auto listed_name : names)
    if (listed_name == name) return true;
  return false;
}

// Widgets are direct children of the root window, so "title" becomes ".title". A dot inside the
// name would make Tk look for a nested window instead.
std::string path_of(const std::string& name) { return "." + name; }

// The Tk class of the widget a record creates.
std::string_view tk_class_of(const WidgetRecord& record) {
  // A ScrolledText is created as a plain Tk text widget, so option handling can compare against
  // "Text" alone and cover both.
  return record.type == "ScrolledText" ? std::string_view("Text") : std::string_view(record.type);
}

// "text" depends on the class: labels and buttons have a -text option, while Entry and Text hold
// content that must be inserted by separate commands and so goes to configure_special.
bool is_direct(std::string_view tk_class, std::string_view option) {
  if (listed(kDirectOptions, option)) return true;
  if (option == "text") return tk_class == "Label" || tk_class == "Button";
  if (option == "spacing2") return tk_class == "Text";
  return false;
}

// Truncation is toward zero rather than down: at scale 1/3, 100 units give 33 pixels and -100
// units give -33, not -34.
int to_pixels(FrameScale scale, int design) {
  return static_cast<int>(std::trunc(scale_value(scale, design)));
}

// Pixels of an image in design units (scale one third, one half or one divides exactly).
int to_design(FrameScale scale, int pixels) { return pixels * scale.denominator / scale.numerator; }

// A marker still present here means resolve_use_image found no usable image in the record, so
// placing the widget fails with an exception instead of using a made-up size.
int length_of(const DesignLength& length) {
  if (const int* value = std::get_if<int>(&length)) return *value;
  throw std::invalid_argument("a \"use_image\" size needs an image");
}

// Tcl object of a plain option value; structured values have no plain form.
struct PlainObj {
  // Used only to name the option in the error thrown by the catch-all overload.
  std::string_view option;
  ObjRef operator()(const std::string& text) const { return make_obj(std::string_view(text)); }
  ObjRef operator()(int number) const { return make_obj(static_cast<long long>(number)); }
  ObjRef operator()(double number) const { return make_obj(number); }
  ObjRef operator()(bool flag) const { return ObjRef(Tcl_NewBooleanObj(flag ? 1 : 0)); }
  ObjRef operator()(const Font& font) const { return make_obj(std::string_view(font.name())); }
  ObjRef operator()(const Image& image) const { return make_obj(std::string_view(image.name())); }
  // Overload resolution prefers the non-template operators on an exact match, so this one receives
  // only the remaining alternatives of the variant, such as bindings or tag tables.
  template <class Other>
  ObjRef operator()(const Other&) const {
    throw std::invalid_argument("option " + std::string(option) + " needs a plain value");
  }
};

template <class Value>
ObjRef plain_obj(const Value& value, std::string_view option) {
  return std::visit(PlainObj{option}, value);
}

ObjRef option_flag(std::string_view option) { return make_obj("-" + std::string(option)); }

// The model measures y from the bottom of the frame and Tk from the top. With a frame 468 high, an
// element 40 high and bottom 100, top is 468 - 40 - 100 = 328 units, which is 164 pixels at scale
// 1/2. The height used for this is place.y.height, which is separate from the place.height given
// to Tk as the widget's size.
void place_widget(detail::Interp& interp, FrameScale scale, int frame_height,
                  const std::string& name, const Place& place) {
  int top = inkscape_y_translate(frame_height, length_of(place.y.height), place.y.bottom);
  interp.eval({make_obj("place"), make_obj(path_of(name)), make_obj("-x"),
               make_obj(static_cast<long long>(to_pixels(scale, place.x))), make_obj("-y"),
               make_obj(static_cast<long long>(to_pixels(scale, top))), make_obj("-width"),
               make_obj(static_cast<long long>(to_pixels(scale, length_of(place.width)))),
               make_obj("-height"),
               make_obj(static_cast<long long>(to_pixels(scale, length_of(place.height))))});
}

// The scrollbar is a child of the text widget, and the two are wired both ways: the text reports
// its visible range through "set", and the bar scrolls the text through "yview". Placing, hiding
// or destroying the text therefore takes the bar with it.
void create_scrolled_text(detail::Interp& interp, const std::string& path) {
  const std::string bar = path + ".ybar";
  // Both commands are built as Tcl lists because Tk appends its own arguments when it calls them;
  // the words stay separate whatever the path contains.
  std::array set_command = {make_obj(bar), make_obj("set")};
  std::array view_command = {make_obj(path), make_obj("yview")};
  interp.eval({make_obj("text"), make_obj(path), make_obj("-yscrollcommand"),
               detail::make_list(set_command)});
  interp.eval({make_obj("scrollbar"), make_obj(bar), make_obj("-orient"), make_obj("vertical"),
               make_obj("-command"), detail::make_list(view_command)});
  // Relative coordinates pin the bar's top right corner to that of the text at full height, so it
  // follows a resize without being placed again.
  interp.eval({make_obj("place"), make_obj(bar), make_obj("-relx"), make_obj(1.0),
               make_obj("-rely"), make_obj(0.0), make_obj("-relheight"), make_obj(1.0),
               make_obj("-anchor"), make_obj("ne")});
}

// Fills "use_image" lengths from the record's image, in design units.
void resolve_use_image(FrameScale scale, WidgetRecord& record) {
  // Only the record's own config is searched. An image that comes from a class or status cannot
  // supply the size, and in view() status_config is not yet derived at this point.
  const OptionValue* option = record.config.get("image");
  const Image* image = option ? std::get_if<Image>(option) : nullptr;
  if (image == nullptr || !*image) return;
  // Converting back to design units lets place_widget scale the length like any other: at scale
  // 1/3 a 20 pixel image gives 60 units, which become 20 pixels again. The number replaces the
  // marker for good, so changing the image later does not resize the widget.
  if (std::holds_alternative<UseImage>(record.place.y.height))
    record.place.y.height = to_design(scale, image->height());
  if (std::holds_alternative<UseImage>(record.place.width))
    record.place.width = to_design(scale, image->width());
  if (std::holds_alternative<UseImage>(record.place.height))
    record.place.height = to_design(scale, image->height());
}

// Splits at commas and applies each part in order, skipping empty ones: "a,,b" applies a and then
// b. Spaces are not trimmed.
void apply_name(TkApp& root, Model& model, std::string_view names) {
  std::size_t start = 0;
  // The last part moves start to size + 1, which ends the loop. After a trailing comma start
  // equals size, so one more pass sees an empty part and skips it.
  while (start <= names.size()) {
    std::size_t comma = names.find(',', start);
    if (comma == std::string_view::npos) comma = names.size();
    if (comma > start) apply_status(root, model, std::string(names.substr(start, comma - start)));
    start = comma + 1;
  }
}

// Makes one configure call per tag. Options outside kTagOptions are dropped without a message,
// while a listed option with a structured value throws from plain_obj.
void configure_tags(detail::Interp& interp, const std::string& path, const TextTags& tags) {
  for (const auto& [tag, options] : tags) {
    std::vector<ObjRef> objv = {make_obj(path), make_obj("tag"), make_obj("configure"),
                                make_obj(tag)};
    for (const auto& [option, value] : options) {
      if (!listed(kTagOptions, option)) continue;
      objv.push_back(option_flag(option));
      objv.push_back(plain_obj(value, option));
    }
    interp.eval(objv);
  }
}

// Replaces the whole content, so applying the same status again does not duplicate text. Tk
// ignores inserts and deletes on a disabled text widget, hence the switch to normal first.
void fill_text(detail::Interp& interp, const std::string& path, const TextContent& content) {
  const ObjRef widget = make_obj(path);
  interp.eval({widget, make_obj("configure"), make_obj("-state"), make_obj("normal")});
  interp.eval({widget, make_obj("delete"), make_obj("1.0"), make_obj("end")});
  for (const auto& piece : content) {
    if (const Image* image = std::get_if<Image>(&piece.content))
      interp.eval({widget, make_obj("image"), make_obj("create"), make_obj("end"),
                   make_obj("-image"), make_obj(std::string_view(image->name()))});
    else
      interp.eval({widget, make_obj("insert"), make_obj("end"),
                   make_obj(std::string_view(std::get<std::string>(piece.content))),
                   make_obj(std::string_view(piece.tag))});
  }
  // Leaves the text read-only for the user. Special options run after the plain ones, so this
  // overrides a "state" given to the same widget in the same apply_status call.
  interp.eval({widget, make_obj("configure"), make_obj("-state"), make_obj("disabled")});
}

// Without another widget named, Tk moves this one above or below all its siblings; otherwise it
// goes directly above or below the named one.
void stack_widget(TkApp& root, const std::string& path, const StackOrder& order) {
  detail::Interp& interp = root.interp();
  std::vector<ObjRef> objv = {make_obj(order.mode == StackMode::lift ? "raise" : "lower"),
                              make_obj(path)};
  if (!order.other.empty()) {
    const std::string other = path_of(order.other);
    // Tk reports an error for an unknown window, so the request is dropped and the order stays as
    // it was. This happens during view() with init when the other widget comes later in the table
    // and is not created yet.
    if (!root.window_exists(other)) return;
    objv.push_back(make_obj(other));
  }
  interp.eval(objv);
}

// Carries out a special option whose value has the expected form; false when the option is not
// one the view knows for this widget.
bool configure_special(TkApp& root, Model& model, const std::string& name, std::string_view option,
                       const OptionValue& value) {
  detail::Interp& interp = root.interp();
  const std::string path = path_of(name);
  const std::string_view tk_class = tk_class_of(model.widgets.at(name));

  if (option == "validatecommand") {
    const auto* command = std::get_if<ValidateCommand>(&value);
    if (command == nullptr) return false;
    // The script is the command name followed by the substitutions as separate list elements. Tk
    // fills them in at each validation, and they reach the handler in this order.
    std::vector<ObjRef> script = {interp.command_for(command->callback)};
    for (const auto& substitution : command->substitutions)
      script.push_back(make_obj(substitution));
    interp.eval({make_obj(path), make_obj("configure"), make_obj("-validatecommand"),
                 detail::make_list(script)});
  } else if (option == "forget") {
    // Forgetting only unmaps the widget: it keeps its configuration, content and bindings. False
    // places it again from the position stored in the record.
    const bool* forget = std::get_if<bool>(&value);
    if (forget == nullptr) return false;
    if (*forget)
      interp.eval({make_obj("place"), make_obj("forget"), make_obj(path)});
    else
      place_widget(interp, root.frame_scale(), root.frame_height(), name,
                   model.widgets.at(name).place);
  } else if (option == "text" && tk_class == "Entry") {
    const auto* text = std::get_if<std::string>(&value);
    if (text == nullptr) return false;
    // An entry has no -text option, so its content is deleted and inserted anew. Tk ignores both
    // commands unless the entry's state is normal, and apply_status has already applied any
    // "state" by now.
    interp.eval({make_obj(path), make_obj("delete"), make_obj(0LL), make_obj("end")});
    interp.eval({make_obj(path), make_obj("insert"), make_obj(0LL), make_obj(*text)});
  } else if (option == "bind") {
    const auto* bindings = std::get_if<Bindings>(&value);
    if (bindings == nullptr) return false;
    for (const auto& binding : *bindings)
      interp.eval({make_obj("bind"), make_obj(path), make_obj(binding.trigger),
                   interp.binding_script_for(binding.func)});
  } else if (option == "unbind") {
    const auto* sequences = std::get_if<EventSequences>(&value);
    if (sequences == nullptr) return false;
    // Binding an empty script is how Tk removes the binding for a sequence.
    for (const auto& sequence : *sequences)
      interp.eval({make_obj("bind"), make_obj(path), make_obj(sequence), make_obj("")});
  } else if (option == "stack") {
    const auto* order = std::get_if<StackOrder>(&value);
    if (order == nullptr) return false;
    stack_widget(root, path, *order);
  } else if (option == "tags" && tk_class == "Text") {
    const auto* tags = std::get_if<TextTags>(&value);
    if (tags == nullptr) return false;
    configure_tags(interp, path, *tags);
  } else if (option == "text" && tk_class == "Text") {
    const auto* content = std::get_if<TextContent>(&value);
    if (content == nullptr) return false;
    fill_text(interp, path, *content);
  } else {
    // Each path that returns false does so before any Tk call, so a refused option leaves the
    // widget unchanged.
    return false;
  }
  return true;
}

// Merged options of one widget, pointing into the model; later values replace earlier ones
// in place.
class MergedOptions {
 public:
  // Replacing in place keeps the order of first appearance: bg=red, fg=white and then bg=blue give
  // bg=blue, fg=white. Only pointers are stored, so the option maps must not change while the
  // merged list is in use.
  void put(const std::string& option, const OptionValue& value) {
    for (auto& entry : entries_)
      if (*entry.first == option) {
        entry.second = &value;
        return;
      }
    entries_.emplace_back(&option, &value);
  }
  const auto& entries() const { return entries_; }

 private:
  std::vector<std::pair<const std::string*, const OptionValue*>> entries_;
};

}  // namespace

// The product is a double before it is divided, so the fraction survives: 100 units at 1/3 give
// 33.33. Truncation is left to to_pixels.
double scale_value(FrameScale scale, double value) {
  return value * scale.numerator / scale.denominator;
}

int inkscape_y_translate(int frame_height, int element_height, int bottom) {
  return frame_height - element_height - bottom;
}

// The markers must be resolved before placing, because length_of throws on one that is left. The
// widget is placed whatever its layers are; change_gui_layer_active removes those not on the
// active layer.
void create_widget(TkApp& root, const std::string& name, WidgetRecord& record) {
  detail::Interp& interp = root.interp();
  const std::string path = path_of(name);
  if (record.type == "ScrolledText") {
    create_scrolled_text(interp, path);
  } else {
    std::string command = record.type;
    // Tk's creation commands are the class names in lower case, such as "label" for "Label". The
    // cast is needed because tolower is undefined for negative char values.
    for (char& c : command) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    interp.eval({make_obj(command), make_obj(path)});
  }
  resolve_use_image(root.frame_scale(), record);
  place_widget(interp, root.frame_scale(), root.frame_height(), name, record.place);
}

void create_status_config_dict(const Model& model, WidgetRecord& record) {
  // Clearing first means a second call leaves no options behind from classes the record no longer
  // has.
  record.status_config.clear();
  for (const auto& class_name : record.classes)
    for (const auto& [status, options] : model.class_config.at(class_name)) {
      // Classes merge per option, not per status: if the first gives a status bg=red and fg=white
      // and the second gives it bg=blue, the result is bg=blue and fg=white.
      OptionMap& merged = record.status_config[status];
      for (const auto& [option, value] : options) merged.insert_or_assign(option, value);
    }
}

// Merges all sources before touching Tk, so each option is sent once with its final value. Options
// of a status that was dropped are not reset: they keep their last value unless another source
// sets them.
void apply_status(TkApp& root, Model& model, const std::string& name) {
  const WidgetRecord& record = model.widgets.at(name);
  MergedOptions merged;
  for (const auto& status : record.status) {
    if (!status) continue;
    const OptionMap* options = record.status_config.get(*status);
    // A status without options in this widget's classes is only logged, and the remaining statuses
    // still count.
    if (options == nullptr) {
      support::console().info("{} - apply_status() - status missing: '{}'", name, *status);
      continue;
    }
    for (const auto& [option, value] : *options) merged.put(option, value);
  }
  // The own config goes in last and therefore wins. Null entries are skipped so that they do not
  // hide a value set by a status.
  for (const auto& [option, value] : record.config)
    if (!std::holds_alternative<std::monostate>(value)) merged.put(option, value);

  const std::string_view tk_class = tk_class_of(record);
  std::vector<ObjRef> configure = {make_obj(path_of(name)), make_obj("configure")};
  std::vector<std::pair<const std::string*, const OptionValue*>> special;
  for (const auto& [option, value] : merged.entries()) {
    if (listed(kApplicationData, *option)) continue;
    if (is_direct(tk_class, *option)) {
      configure.push_back(option_flag(*option));
      // A structured value throws here, before the configure call is made, so none of this
      // widget's options have been changed at that point.
      configure.push_back(plain_obj(*value, *option));
    } else {
      special.emplace_back(option, value);
    }
  }
  // Two elements are just the path and "configure"; evaluating those alone would make Tk list
  // every option instead of setting any.
  if (configure.size() > 2) root.interp().eval(configure);
  for (const auto& [option, value] : special) widget_configure(root, model, name, *option, *value);
}

void widget_configure(TkApp& root, Model& model, const std::string& name, std::string_view option,
                      const OptionValue& value) {
  if (!configure_special(root, model, name, option, value))
    support::console().info("MISSING widget option: {}", option);
}

// Gives each widget the layer's status, then shows or hides it. Hidden widgets get the status in
// the model but are not reconfigured until something applies them again.
void change_gui_layer_active(TkApp& root, Model& model, const std::string& layer) {
  model.gui_layer_active = layer;
  const NameList& on_layer = model.widget_names.at(layer);
  const NameList all = model.widget_names.at("All");
  for (const auto& name : all) {
    // Must come before apply_status, which reads the status list to choose the options.
    set_status(model, name, {layer});
    bool shown = std::find(on_layer.begin(), on_layer.end(), name) != on_layer.end();
    widget_configure(root, model, name, "forget", OptionValue(!shown));
    if (shown) apply_status(root, model, name);
  }
}

// The order matters: widgets must exist before they can be applied, and the layer switch comes
// last so that it decides which ones stay placed. Using init again would fail, since Tk refuses to
// create a window whose path exists.
void view(TkApp& root, Model& model, const ViewOptions& options) {
  if (options.init) {
    for (auto& [name, record] : model.widgets) {
      create_widget(root, name, record);
      // apply_status reads the status_config derived here, so swapping these two calls would leave
      // the widget with its own config only.
      create_status_config_dict(model, record);
      apply_status(root, model, name);
    }
  }
  for (const auto& entry : options.widget_name_list_apply_status) {
    // Names in a list are used whole; only a plain string entry is split at commas.
    if (const auto* names = std::get_if<NameList>(&entry)) {
      for (const auto& name : *names) apply_status(root, model, name);
    } else {
      apply_name(root, model, std::get<std::string>(entry));
    }
  }
  if (options.to_layer) change_gui_layer_active(root, model, *options.to_layer);
  // One redraw at the end shows all changes together instead of widget by widget.
  root.redraw();
}

}  // namespace zelvo::toolkit
