// Model validation and name-list derivation.
#include "toolkit/model_validation.hpp"

#include <algorithm>

namespace zelvo::toolkit {

namespace {

// Every status of the three lists, in list order; repeats included.
NameList collect_statuses(const Model& model) {
  NameList all = model.status_single_list;
  // Repeats must survive the merge, since repeated_names finds them by counting. Single A, one
  // family B, C and a shared D give A, B, C, D.
  for (const auto& family : model.status_switch_lists)
    all.insert(all.end(), family.begin(), family.end());
  // Only the keys are statuses; the entries of a shared list name widgets or groups.
  for (const auto& [status, entries] : model.status_shared_list) all.push_back(status);
  return all;
}

// Names that occur more than once, in order of first occurrence, as "['A', 'B']".
std::string repeated_names(const NameList& all) {
  NameList repeated;
  for (const auto& name : all)
    if (std::count(all.begin(), all.end(), name) > 1 && !contains(repeated, name))
      repeated.push_back(name);
  // Empty text tells the caller that nothing repeats. Falling through would return "[]", which the
  // caller would take for a fault.
  if (repeated.empty()) return {};
  std::string text = "[";
  for (const auto& name : repeated) {
    if (text.size() > 1) text += ", ";
    text += "'" + name + "'";
  }
  return text + "]";
}

void check_layers(const Model& model, const std::string& widget_name, WidgetRecord& record) {
  if (!record.gui_layer || record.gui_layer->empty())
    throw VEZ_TK_ValidationError("ERROR IN INIT_MODEL: WIDGET: " + widget_name +
                                 " has no defined layer.");
  for (const auto& layer : *record.gui_layer)
    if (!contains(model.gui_layer_list, layer))
      throw VEZ_TK_ValidationError("ERROR IN INIT_MODEL: Layer: " + layer + " of WIDGET: " +
                                   widget_name + " not defined in: gui_layer_list.");
}

void check_widget(Model& model, const NameList& statuses, bool uses_layers,
                  const std::string& widget_name, WidgetRecord& record) {
  if (uses_layers)
    check_layers(model, widget_name, record);
  else
    record.gui_layer = NameList{std::string(kDefaultLayer)};

  // The branches above either leave gui_layer set or throw, so what this catches is a missing
  // group. An empty group passes and later means that the widget belongs to no group.
  if (!record.group || !record.gui_layer)
    throw VEZ_TK_ValidationError(
        "ERROR IN INIT_MODEL: In widget: " + widget_name +
        " On of the required model dictionary keys (class, gui_layer, group) is missing");
  for (const auto& class_name : record.classes)
    if (!model.class_config.contains(class_name))
      throw VEZ_TK_ValidationError("ERROR IN INIT_MODEL: Class: " + class_name +
                                   " of WIDGET: " + widget_name + " not defined in: class_config.");
  // Null entries in a status list are allowed and skipped.
  for (const auto& status : record.status)
    if (status && !contains(statuses, *status))
      throw VEZ_TK_ValidationError(
          "ERROR IN INIT_MODEL: Status: " + *status + " of WIDGET: " + widget_name +
          " not defined one of the lists: status_single_list, status_switch_lists, "
          "status_shared_list.");
}

}  // namespace

// The model is changed along the way: without layers, a throw for a later widget leaves the
// default layer and the earlier widgets already filled in.
Model& validate_complete_init_model(Model& model) {
  const NameList statuses = collect_statuses(model);
  if (std::string repeated = repeated_names(statuses); !repeated.empty())
    throw VEZ_TK_ValidationError(
        "ERROR IN INIT_MODEL: The status: " + repeated +
        " is/are used twice in one of the lists: status_single_list, status_switch_lists, "
        "status_shared_list.A status is only allowed to be in one of these lists.");

  for (const auto& [class_name, class_statuses] : model.class_config)
    for (const auto& [status, options] : class_statuses)
      if (!contains(statuses, status))
        throw VEZ_TK_ValidationError("ERROR IN INIT_MODEL: " + status +
                                     " is not in one of the lists: status_single_list, "
                                     "status_switch_lists, status_shared_list.");

  // Has to be read before the default layer goes into the list. Afterwards the list is not empty,
  // and check_layers would reject widgets without a layer instead of letting them get the default.
  const bool uses_layers = !model.gui_layer_list.empty();
  if (!uses_layers) {
    model.gui_layer_list = {std::string(kDefaultLayer)};
    model.gui_layer_active = std::string(kDefaultLayer);
  }
  for (auto& [widget_name, record] : model.widgets)
    check_widget(model, statuses, uses_layers, widget_name, record);
  return model;
}

OrderedMap<NameList> create_widget_name_lists(Model& model) {
  OrderedMap<NameList> lists;
  // Creating these lists up front fixes their order and gives a layer without widgets an empty
  // list. Group lists follow as their first members turn up.
  lists["All"];
  lists["AllAndGroups"];
  for (const auto& layer : model.gui_layer_list) lists[layer];

  for (const auto& [widget_name, record] : model.widgets) {
    lists["All"].push_back(widget_name);
    for (const auto& layer : record.gui_layer.value_or(NameList{})) {
      NameList* layer_list = lists.get(layer);
      // All lists share one map, so finding a list is not enough: a layer named like an earlier
      // group would be found too. The name must also be in gui_layer_list.
      if (layer_list == nullptr || !contains(model.gui_layer_list, layer))
        throw VEZ_TK_ValidationError("'" + layer + "'");
      layer_list->push_back(widget_name);
    }
    const std::string group = record.group.value_or("");
    if (group.empty()) {
      lists["AllAndGroups"].push_back(widget_name);
      continue;
    }
    // The status operations look here to tell a group name from a widget name.
    if (!contains(model.groups, group)) model.groups.push_back(group);
    // The first member creates the group's list and enters the group name once into
    // "AllAndGroups". With a in no group, then b and c in G, "AllAndGroups" holds a, G and the
    // list of G holds b, c.
    if (NameList* members = lists.get(group)) {
      members->push_back(widget_name);
    } else {
      lists.insert_or_assign(group, NameList{widget_name});
      lists["AllAndGroups"].push_back(group);
    }
  }
  return lists;
}

}  // namespace zelvo::toolkit
