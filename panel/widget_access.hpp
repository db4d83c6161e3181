// The text and statuses of a widget record, as the panel's branches read and write them.
//
// Thread safety: none; the event-loop thread only, like the model.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "toolkit/status_sets.hpp"
#include "toolkit/widget_model.hpp"

namespace zelvo::panel {

/// Writes the text of `widget` into its config; the caller refreshes the widget.
inline void set_widget_text(toolkit::Model& model, std::string_view widget, std::string text) {
  model.widgets.at(widget).config.insert_or_assign("text", std::move(text));
}

/// The text of `widget`; empty when it has none.
inline std::string_view widget_text(const toolkit::Model& model, std::string_view widget) {
  const auto* text = model.widgets.at(widget).config.get("text");
  const auto* value = text ? std::get_if<std::string>(text) : nullptr;
  return value ? std::string_view(*value) : std::string_view();
}

/// Whether `widget` holds `status`.
inline bool widget_has(const toolkit::Model& model, std::string_view widget,
                       std::string_view status) {
  return toolkit::has_status(model.widgets.at(widget).status, status);
}

}  // namespace zelvo::panel
