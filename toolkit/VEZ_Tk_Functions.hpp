// The model-view toolkit: widget records with statuses, the view that turns them into Tk
// widgets, pictures, and the settings file. Include this header to use any of it.
//
// The toolkit knows nothing of the instrument. Its model (widget_model.hpp) belongs to the
// event-loop thread, as does every call that touches Tk (tk_app.hpp, view.hpp,
// image_loader.hpp); other threads reach the event loop only through a VirtualEventPoster.
#pragma once

#include "toolkit/image_loader.hpp"
#include "toolkit/model_validation.hpp"
#include "toolkit/option_value.hpp"
#include "toolkit/ordered_map.hpp"
#include "toolkit/settings_file.hpp"
#include "toolkit/status_sets.hpp"
#include "toolkit/tk_app.hpp"
#include "toolkit/tk_resources.hpp"
#include "toolkit/view.hpp"
#include "toolkit/widget_model.hpp"
