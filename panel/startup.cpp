// The start-up sequence of the panel.
#include "panel/startup.hpp"

#include <chrono>
#include <filesystem>

#include "panel/end_program.hpp"
#include "panel/model_init.hpp"
#include "panel/picture_folder.hpp"
#include "panel/start_log.hpp"
#include "panel/update_model.hpp"
#include "panel/window.hpp"

namespace zelvo::panel {

// Brings the panel up in two stages and then runs the event loop. The first stage settles paths,
// arguments, log and window in that order, as later steps read what earlier ones stored in the
// App. The second wires window events and the kernel's bus to the update functions, builds the
// model and draws it through update requests. Exceptions from both stages and from the loop meet
// in one handler.
void open_window(App& app, std::span<const std::string> args) {
  app.path_to_cwd_abs = std::filesystem::current_path();
  app.path_to_log_abs = app.path_to_cwd_abs / "log";
  app.path_to_images_abs = find_picture_folder(app.path_to_cwd_abs, own_program_file());
  app.arguments = getArgs(args);
  std::string warning;
  if (app.arguments.logging) {
    const StartLogResult log = set_up_start_log(app.path_to_log_abs);
    app.logger = log.logger;
    warning = log.splash_warning;
  }
  create_window(app);
  show_splash(app, warning);
  if (!warning.empty()) {
    wait_answering_events(app, std::chrono::seconds(3));
  }
}

void start_panel(App& app) {
  toolkit::TkApp& root = *app.root;
  app.update_process = root.make_poster(".", "<<update_process>>");
  root.bind(".", "<<update_process>>",
            toolkit::Callback([&app](const toolkit::TkEvent&) { update_process(app); }));
  app.time_entry = std::make_unique<TimeEntry>(tk_window_timer(root));
  app.update_model = toolkit::Callback(
      [&app](const toolkit::TkEvent& event) { update_model_from_event(app, event); });
  // A dialog function already present in the App is kept, so a caller can supply its own before
  // this point.
  if (!app.show_error_dialog) {
    app.show_error_dialog = [&root](const std::string& text) { tk_error_dialog(root, text); };
  }

  // The poster, callbacks and error dialog are in place before model_init gets the App; the
  // drawing below needs the finished model.
  app.model = model_init(app);

  // The App keeps the listener because later subscribing and unsubscribing name the same one. The
  // running topic is not among these, as it is joined only when a run starts.
  app.bus_listener = kernel::Bus::make_listener(
      [&app](const kernel::BusMessage& message) { forward_bus_message(app, message); });
  kernel::Bus::instance().subscribe(kernel::TOPIC_STATUS, app.bus_listener);
  kernel::Bus::instance().subscribe(kernel::TOPIC_EXCEPTION, app.bus_listener);

  PanelModel& model = *app.model;
  toolkit::view(root, model.gui, {.init = true});
  update_model(app, "init_set_but_label_text");
  update_model(app, "g_but_set_time");
  toolkit::view(root, model.gui, {.to_layer = model.gui.gui_layer_active});
  // The model's own statuses are sent as a status request, so the first drawing takes the same
  // branch as later changes.
  update_model(app, UpdateRequest{.update_object = "change_zelvodevice_status",
                                  .payload = kernel::StatusMessage{
                                      .zelvodevice_status = model.zelvodevice_status_gui.load(),
                                      .elm_status = model.elm_status_gui,
                                      .temp_status = model.temp_status_gui,
                                      .device_port = "",
                                      .resp_cmd = ""}});
  hide_splash(app);
}

int run_varon_control(std::span<const std::string> args) {
  // Declared outside the try block so that the handler can still read app.logger.
  App app;
  try {
    open_window(app, args);
    start_panel(app);
    app.root->main_loop();
  } catch (const std::exception& e) {
    end_program_with_message(e.what(), app.logger, 1);
  }
  return 0;
}

}  // namespace zelvo::panel
