// Building the panel's model at start-up: connect the instrument, learn its features, ranges and
// status, read and check the settings file, load the pictures and fonts, bind the keys, and
// assemble and validate the widget model.
//
// Every way out other than returning the model ends the program with status 0, after an "Error"
// dialog (app.show_error_dialog) where one is due, a line on standard error and an error line in
// the log when the program logs. A bad settings file is not fatal: the defaults are used and
// the splash warns for 2 s, answering the close request meanwhile.
//
// Thread safety: start-up only, on the main thread. The instrument is searched on a thread of its
// own (device_search.hpp) while the main thread answers the window's events and reads the
// pictures (picture_preload.hpp) and makes the fonts ahead.
#pragma once

#include <memory>
#include <string>

#include "panel/app.hpp"

namespace zelvo::panel {

/// Key sequences bound on the binding tag "all" to the update function, in binding order.
inline constexpr std::array<std::string_view, 21> kBoundKeys{"<Up>",
                                                             "<Down>",
                                                             "<Left>",
                                                             "<Right>",
                                                             "<Return>",
                                                             "<Control-Left>",
                                                             "<Control-Right>",
                                                             "<Tab>",
                                                             "<ISO_Left_Tab>",
                                                             "0",
                                                             "1",
                                                             "2",
                                                             "3",
                                                             "4",
                                                             "5",
                                                             "6",
                                                             "7",
                                                             "8",
                                                             "9",
                                                             "-",
                                                             "+"};

/// The dialog text when no instrument can be connected.
std::string connection_error_text(const std::string& error_msg);

/// Builds the model. Needs app.arguments, app.logger, app.frame_scale, app.root with the splash
/// shown, app.update_model and app.show_error_dialog.
std::unique_ptr<PanelModel> model_init(App& app);

}  // namespace zelvo::panel
