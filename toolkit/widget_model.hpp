// The widget half of the model: widget records, status lists, classes, groups and layers.
//
// The model holds every element of the window as a record. A widget's looks and reactions follow
// from its statuses (see status_sets.hpp); the view (view.hpp) turns the statuses into Tk
// options. Statuses come in three families: single (independent flags), switch (at most one of
// a family) and shared (at most one entry of a list holds it). The status "FREEZE" makes
// set_status leave a widget alone.
//
// Positions and sizes are design units of a frame of 2118 x 468 units; the view scales them.
//
// Thread safety: none; the model belongs to the event-loop thread.
#pragma once

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "toolkit/option_value.hpp"
#include "toolkit/ordered_map.hpp"

namespace zelvo::toolkit {

using NameList = std::vector<std::string>;

/// Whether `names` holds `name`.
inline bool contains(const NameList& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

/// A status list entry; std::nullopt entries are kept in place and ignored.
using StatusList = std::vector<std::optional<std::string>>;

/// Marker for a size taken from the widget's image when it is created.
struct UseImage {
  bool operator==(const UseImage&) const = default;
};
inline constexpr UseImage use_image{};

/// A length in design units, or "use_image".
using DesignLength = std::variant<int, UseImage>;

/// Vertical position: the element's height and the distance of its bottom edge from the bottom
/// of the frame, both in design units.
struct PlaceY {
  DesignLength height = 0;
  int bottom = 0;
};

/// Position and size in design units.
struct Place {
  int x = 0;
  PlaceY y{};
  DesignLength width = 0;
  DesignLength height = 0;
};

/// One element of the window.
struct WidgetRecord {
  std::string type = "Label";           ///< Tk widget class, or "ScrolledText"
  NameList classes{};                   ///< classes whose status options apply, later ones win
  std::optional<std::string> group{};   ///< "" for no group; absent fails validation
  std::optional<NameList> gui_layer{};  ///< layers shown on; filled by validation without layers
  OptionMap config{};                   ///< own options, override statuses; null = not set
  Place place{};
  StatusList status{};                    ///< current statuses, in order
  OrderedMap<OptionMap> status_config{};  ///< derived from classes when the widget is created
};

/// The toolkit's entries of the model.
struct Model {
  OrderedMap<WidgetRecord> widgets;                ///< table order = creation order
  OrderedMap<OrderedMap<OptionMap>> class_config;  ///< class -> status -> options
  NameList status_single_list;
  std::vector<NameList> status_switch_lists;
  OrderedMap<NameList> status_shared_list;  ///< status -> widget or group names
  NameList groups;                          ///< filled by create_widget_name_lists
  NameList gui_layer_list;                  ///< empty: no layers
  std::string gui_layer_active;
  OrderedMap<NameList> widget_names;  ///< derived by create_widget_name_lists
};

/// A model that fails validation or name-list derivation; what() is the exact message.
class VEZ_TK_ValidationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The status that makes set_status leave a widget alone.
inline constexpr std::string_view kFreezeStatus = "FREEZE";
/// The only layer of a model that uses no layers.
inline constexpr std::string_view kDefaultLayer = "DEFAULT_LAYER";

}  // namespace zelvo::toolkit
