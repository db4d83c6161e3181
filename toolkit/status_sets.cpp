// Status operations on the widget model.
#include "toolkit/status_sets.hpp"

#include <algorithm>

namespace zelvo::toolkit {

namespace {

// Widget names in first-reported order, each once.
class Reported {
 public:
  void add(const std::string& name) {
    if (std::find(names_.begin(), names_.end(), name) == names_.end()) names_.push_back(name);
  }
  // Takes apart a text made by joined(), so that the result of remove_status can be merged without
  // repeats. "a,b" adds a, then b, with the end of the text standing in for a last comma; empty
  // text adds nothing.
  void add_joined(const std::string& joined) {
    std::size_t start = 0;
    while (start < joined.size()) {
      std::size_t comma = joined.find(',', start);
      if (comma == std::string::npos) comma = joined.size();
      add(joined.substr(start, comma - start));
      start = comma + 1;
    }
  }
  std::string joined() const {
    std::string result;
    for (const auto& name : names_) {
      if (!result.empty()) result += ',';
      result += name;
    }
    return result;
  }

 private:
  std::vector<std::string> names_;
};

bool is_group(const Model& model, std::string_view name) {
  return std::find(model.groups.begin(), model.groups.end(), name) != model.groups.end();
}

// The widgets a name stands for, in table order.
NameList targets_of(const Model& model, std::string_view name) {
  // The result is a copy, which set_status moves names out of. A name that is not a group passes
  // unchecked; the lookup in model.widgets comes later.
  if (is_group(model, name)) return model.widget_names.at(name);
  return {std::string(name)};
}

// A widget on several layers counts when one of them is active; a widget without layers does not.
bool on_active_layer(const Model& model, const WidgetRecord& record) {
  if (!record.gui_layer) return false;
  const NameList& layers = *record.gui_layer;
  return std::find(layers.begin(), layers.end(), model.gui_layer_active) != layers.end();
}

const NameList* switch_family_of(const Model& model, std::string_view status) {
  for (const auto& family : model.status_switch_lists)
    if (contains(family, status)) return &family;
  return nullptr;
}

// Puts `status` in place of the family member the widget holds (the first member of the family,
// in the family's order, that occurs in the list), or appends it.
void replace_in_family(StatusList& statuses, const NameList& family, const std::string& status) {
  // With the family ON, OFF and a widget holding X, OFF, setting ON gives X, ON: the position in
  // the list is kept.
  for (const auto& member : family) {
    auto held = std::find(statuses.begin(), statuses.end(), member);
    if (held != statuses.end()) {
      *held = status;
      return;
    }
  }
  statuses.emplace_back(status);
}

// Takes a shared status from every widget of its list, reporting what remove_status reports.
void clear_shared(Model& model, const std::string& status, Reported& reported) {
  const NameList entries = model.status_shared_list.at(status);
  // Widgets off the active layer are skipped by remove_status and so keep the status.
  for (const auto& entry : entries) reported.add_joined(remove_status(model, entry, {status}));
}

}  // namespace

bool has_status(const StatusList& statuses, std::string_view status) {
  return std::find(statuses.begin(), statuses.end(), status) != statuses.end();
}

// Works in two passes so that nothing is changed when one target is off the active layer; the
// whole call then returns an empty text. Frozen widgets must pass that test too, but are otherwise
// just left out.
std::string set_status(Model& model, std::string_view name, const NameList& statuses) {
  std::vector<std::pair<std::string, WidgetRecord*>> targets;
  for (auto& target : targets_of(model, name)) {
    WidgetRecord& record = model.widgets.at(target);
    bool frozen = has_status(record.status, kFreezeStatus);
    if (!on_active_layer(model, record)) return {};
    // The pointers stay valid because the second pass changes status lists but adds or removes no
    // widgets.
    if (!frozen) targets.emplace_back(std::move(target), &record);
  }

  Reported reported;
  // Shared statuses already taken from their holders in this call. When b and c of a group both
  // lack one, it is cleared once and then both get it; clearing again at c could take it back from
  // b.
  NameList cleared;
  for (auto& [target, record] : targets) {
    for (const auto& status : statuses) {
      if (has_status(record->status, status)) {
        reported.add(target);
      } else if (contains(model.status_single_list, status)) {
        record->status.emplace_back(status);
        reported.add(target);
      } else if (model.status_shared_list.contains(status)) {
        if (!contains(cleared, status)) {
          cleared.push_back(status);
          clear_shared(model, status, reported);
        }
        // Not reported here: clear_shared has already reported the widget if the shared list names
        // it or its group.
        record->status.emplace_back(status);
      } else if (const NameList* family = switch_family_of(model, status)) {
        replace_in_family(record->status, *family, status);
        reported.add(target);
      }
    }
  }
  return reported.joined();
}

// Unlike set_status, this passes over targets off the active layer one by one and ignores
// freezing, so the freeze status itself can be taken off. A widget is reported even if it held
// none of the statuses.
std::string remove_status(Model& model, std::string_view name, const NameList& statuses) {
  Reported reported;
  for (const auto& target : targets_of(model, name)) {
    WidgetRecord& record = model.widgets.at(target);
    if (!on_active_layer(model, record)) continue;
    for (const auto& status : statuses)
      std::erase_if(record.status, [&](const auto& held) { return held == status; });
    reported.add(target);
  }
  return reported.joined();
}

std::optional<SharedStatusHolder> get_widget_with_status_from_statusSharedList(
    const Model& model, std::string_view status) {
  const NameList& entries = model.status_shared_list.at(status);
  for (std::size_t position = 0; position < entries.size(); ++position) {
    const std::string& entry = entries[position];
    // The first member stands for its whole group. front() needs a non-empty list, which holds
    // because create_widget_name_lists makes a group's list together with its first member.
    const std::string& widget =
        is_group(model, entry) ? model.widget_names.at(entry).front() : entry;
    if (has_status(model.widgets.at(widget).status, status))
      return SharedStatusHolder{position, entry};
  }
  return std::nullopt;
}

}  // namespace zelvo::toolkit
