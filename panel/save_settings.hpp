// Writing the set values back to the settings file when the program ends.
//
// Thread safety: the event-loop thread (reads the model).
#pragma once

#include "panel/app.hpp"

namespace zelvo::panel {

/// Writes the model's set values, in the file's form, to the settings file named on the
/// command line. A write that fails leaves the old file as it was and says so on standard error
/// ("Error writing config file. <file>: <reason>") and in the log. Needs app.model.
void save_settings(const App& app);

}  // namespace zelvo::panel
