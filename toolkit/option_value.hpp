// Widget option values: what a status or a widget's own config can say about a widget.
//
// Plain values (texts such as colours, anchors and reliefs; numbers; booleans; fonts; photo
// images) go to Tk as they are. The structured values belong to the options the view carries out
// itself: "bind", "unbind", "stack", "tags", "text" of a Text widget and "validatecommand".
// std::monostate is the null value: an option of a widget's config that is "not set".
#pragma once

#include <array>
#include <string>
#include <variant>
#include <vector>

#include "toolkit/ordered_map.hpp"
#include "toolkit/tk_resources.hpp"

namespace zelvo::toolkit {

/// The null option value ("not set").
inline constexpr std::monostate null_value{};

/// One entry of a "bind" option: the event sequence and the handler bound to it.
struct Binding {
  std::string trigger;  ///< Tk event sequence, e.g. "<Button-1>"
  Callback func;
};
using Bindings = std::vector<Binding>;

/// Value of "unbind": the event sequences whose bindings are removed.
using EventSequences = std::vector<std::string>;

enum class StackMode { lift, lower };

/// Value of "stack": raise or lower the widget relative to another widget, or to the top or
/// bottom when `other` is empty.
struct StackOrder {
  StackMode mode = StackMode::lift;
  std::string other;
};

/// A plain value inside a text tag's options.
using TagValue = std::variant<std::string, int, double, Font>;
/// Value of "tags" on a Text widget: tag name to tag options.
using TextTags = OrderedMap<OrderedMap<TagValue>>;

/// One piece of the content of a Text widget: a text shown with a tag, or an embedded image.
struct TextPiece {
  std::variant<std::string, Image> content;
  std::string tag;
};
/// Value of "text" on a Text widget.
using TextContent = std::vector<TextPiece>;

/// Value of "validatecommand": the callback and the four Tk substitutions passed to it.
struct ValidateCommand {
  ValidateCallback callback;
  std::array<std::string, 4> substitutions;
};

/// Any option value. Plain alternatives first; monostate is null.
using OptionValue =
    std::variant<std::monostate, std::string, int, double, bool, Font, Image, Bindings,
                 EventSequences, StackOrder, TextTags, TextContent, ValidateCommand>;

/// Options in the order they were first stored.
using OptionMap = OrderedMap<OptionValue>;

}  // namespace zelvo::toolkit
