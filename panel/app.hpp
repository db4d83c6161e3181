// The application record: everything the running panel owns, in one place.
//
// Start-up (startup.hpp) fills the fields once, in order, on the main thread, which then runs the
// event loop; the fields are never replaced afterwards. The model, the window and every Tk
// resource belong to that thread. Only `comm_queue` and the poster may be used from other
// threads; during start-up the instrument search (`device_search`) runs a thread of its own.
//
// Destruction order matters: the worker threads are joined first, since they use the device and
// the thread channel; then the model goes, which holds photo images, fonts and the device and
// is therefore declared after the root window.
#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "kernel/device_kernel.hpp"
#include "panel/comm_queue.hpp"
#include "panel/command_line.hpp"
#include "panel/device_search.hpp"
#include "panel/editor_time_entry.hpp"
#include "panel/layout_styles.hpp"
#include "panel/set_values.hpp"
#include "panel/shown_status.hpp"
#include "panel/workers.hpp"
#include "toolkit/VEZ_Tk_Functions.hpp"

namespace zelvo::support {
class VirtualClock;
}

namespace zelvo::panel {

/// The connected instrument and the limits of the set values.
struct ZelvoDeviceEntry {
  std::unique_ptr<kernel::ZelvoDevice> device;
  std::optional<long> min_speed, max_speed;  ///< rpm; absent when it cannot shake
  std::optional<long> min_acc, max_acc;      ///< absent when it cannot shake
  std::optional<int> min_temp, max_temp;     ///< tenths of a degree; absent when it cannot heat
  int min_time = 0;                          ///< seconds
  int max_time = 86399;                      ///< seconds
};

/// The panel's model: the toolkit's widget model and the panel's own entries.
struct PanelModel {
  ZelvoDeviceEntry zelvodevice;
  ShownStatus zelvodevice_status_gui;  ///< main status last shown; worker threads read it
  std::string elm_status_gui;          ///< clamp status last shown
  std::string temp_status_gui;         ///< temperature status last shown
  SetValues zelvodevice_conf;          ///< internal form
  SetValueLimits set_value_limits;     ///< the instrument's limits of the set values
  std::string gui_click_widget;        ///< widget last highlighted by a click
  std::map<std::string, toolkit::Image, std::less<>> pictures;  ///< by file name
  PanelFonts fonts;
  toolkit::Model gui;  ///< widgets, classes, status lists, groups, layers, name lists
};

/// Shows a modal error dialog titled "Error" with `text`.
using ErrorDialog = std::function<void(const std::string& text)>;

/// The application record.
struct App {
  App() = default;
  /// Takes the bus listener off its topics before the model and the window go.
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  std::filesystem::path path_to_cwd_abs;
  std::filesystem::path path_to_log_abs;
  /// The picture folder: "images" of the working directory, else the installed pictures.
  std::filesystem::path path_to_images_abs;
  Arguments arguments;
  bool logger = false;  ///< whether the program writes its log
  /// Kernel seconds per real second; tests run the kernel and the simulator faster together.
  double device_time_scale = 1.0;
  /// Tests: the virtual clock of the kernel (instead of `device_time_scale`) and of start-up's
  /// pauses; null = real time.
  std::shared_ptr<support::VirtualClock> device_clock{};
  int frame_width = 2118;
  int frame_height = 468;
  toolkit::FrameScale frame_scale = toolkit::FrameScale::half();
  std::unique_ptr<toolkit::TkApp> root;
  /// Tk path of the splash text widget.
  std::string splash_text = ".splash_text";
  CommQueue comm_queue;
  std::optional<toolkit::VirtualEventPoster> update_process;  ///< posts "<<update_process>>"
  /// The two-keystroke time entry and its two flags (both clear at start).
  std::unique_ptr<TimeEntry> time_entry;
  /// The update function as Tk calls it, for bindings.
  std::optional<toolkit::Callback> update_model;
  /// Messages waiting for the update loop (update_model.hpp), and whether it is running.
  std::deque<UpdateRequest> pending_updates;
  bool updating = false;
  /// The error dialog; Tk's message box unless replaced.
  ErrorDialog show_error_dialog;
  std::unique_ptr<PanelModel> model;
  /// The instrument search while start-up waits for it; null before and after.
  std::unique_ptr<DeviceSearch> device_search;
  /// Threads sending device commands; declared after the model so that they are joined before
  /// the device and the thread channel go.
  Workers workers;
  /// forward_bus_message as subscribed to the kernel's bus; null until start-up subscribes it.
  kernel::Bus::ListenerHandle bus_listener{};
};

}  // namespace zelvo::panel
