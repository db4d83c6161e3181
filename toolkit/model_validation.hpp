// Completing and checking a freshly built model, and deriving its name lists.
//
// Call order at start-up: build the model, validate_complete_init_model, then store the result
// of create_widget_name_lists under `widget_names`. Only then may the view create widgets and
// the status operations be used.
//
// Thread safety: none; the event-loop thread only.
#pragma once

#include "toolkit/widget_model.hpp"

namespace zelvo::toolkit {

/// Checks the status lists, classes, layers and widget records, stopping at the first fault,
/// and completes the model: without layers, "DEFAULT_LAYER" becomes the only and active layer
/// and every widget's layer. Returns `model`. Throws VEZ_TK_ValidationError with the message.
Model& validate_complete_init_model(Model& model);

/// The name lists: "All", "AllAndGroups", one list per layer and one per group, all in table
/// order. Also records every group name in `model.groups`. Throws VEZ_TK_ValidationError
/// (message: the layer name in single quotes) for a widget on a layer without a list.
OrderedMap<NameList> create_widget_name_lists(Model& model);

}  // namespace zelvo::toolkit
