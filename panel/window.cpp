// The root window and the splash text.
#include "panel/window.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "panel/end_program.hpp"
#include "panel/model_init.hpp"
#include "panel/save_settings.hpp"
#include "panel/update_model.hpp"
#include "support/virtual_clock.hpp"

namespace zelvo::panel {

// Creates the root window, shows the splash text over it during start-up and leads close requests
// and faults to the program's end. create_window has to run first, because it sets app.root and
// the frame scale that the splash functions use. Whether app.model exists separates start-up from
// normal operation: only from then on do request_close and end_on_fault lead to saved settings. A
// size other than 0 or 2 falls back to one half.
toolkit::FrameScale frame_scale_for_size(int size) {
  switch (size) {
    case 0:
      return toolkit::FrameScale::third();
    case 2:
      return toolkit::FrameScale::one();
    default:
      return toolkit::FrameScale::half();
  }
}

namespace {

// Multiplies first, as the division drops the remainder: 2118 x 468 becomes 706 x 156 at one
// third, where 1 / 3 on its own would be 0.
int scaled(int design, toolkit::FrameScale scale) {
  return design * scale.numerator / scale.denominator;
}

// X11 Tk takes no Windows icon file, so the icon comes from the PNG drawn beside it. The icon is
// shown at its own size, so Tk's PNG reader serves: no resampling.
// The window manager keeps a copy of the pixels, so the photo goes again at once.
void set_window_icon(App& app) {
  const auto icon = app.path_to_images_abs / "Icon32x32.png";
  if (!std::filesystem::is_regular_file(icon)) {
    return;  // a missing picture folder is reported by the model's initialisation
  }
  auto& root = *app.root;
  // Tk picks the photo's name and returns it; the calls below need it to use and delete the image.
  const std::string photo =
      root.call({"image", "create", "photo", "-file", icon.string(), "-format", "png"});
  // "-default" also gives the icon to toplevel windows created later.
  root.call({"wm", "iconphoto", ".", "-default", photo});
  root.call({"image", "delete", photo});
}

}  // namespace

void create_window(App& app) {
  app.frame_width = 2118;
  app.frame_height = 468;
  app.frame_scale = frame_scale_for_size(app.arguments.size);
  app.root =
      std::make_unique<toolkit::TkApp>(toolkit::TkAppOptions{.frame_scale = app.frame_scale,
                                                             .frame_height = app.frame_height,
                                                             .app_name = "VaronControl"});
  auto& root = *app.root;
  root.call({"wm", "protocol", ".", "WM_DELETE_WINDOW",
             root.make_command([&app] { request_close(app); })});
  root.on_background_error([&app](const std::string& message) { end_on_fault(app, message); });
  root.call({"wm", "title", ".", fmt::format("Varon Control {}", kProgramVersion)});
  set_window_icon(app);
  root.call({"wm", "geometry", ".",
             fmt::format("{}x{}", scaled(app.frame_width, app.frame_scale),
                         scaled(app.frame_height, app.frame_scale))});
  root.call({"wm", "resizable", ".", 0LL, 0LL});
  root.call({".", "configure", "-background", "#ffffff"});
}

void show_splash(App& app, const std::string& warning) {
  auto& root = *app.root;
  // Tk reads a negative font size as pixels instead of points, so the text shrinks with the frame
  // whatever the screen's resolution: 40 becomes -20 at one half.
  const toolkit::Font font = root.create_font(
      {.family = "Calibri", .size = -scaled(40, app.frame_scale), .weight = "bold"});
  const std::string& text = app.splash_text;
  root.call({"text", text, "-font", font, "-background", "#ffffff", "-foreground", "#808080",
             "-height", 1LL, "-width", 50LL, "-relief", "flat", "-borderwidth", 0LL,
             "-highlightthickness", 0LL});
  root.call({text, "tag", "configure", "text", "-font", font});
  root.call({text, "tag", "configure", "warning", "-font", font, "-foreground", "#ff6b68"});
  root.call({text, "insert", "end", "\n\tSTART VaronControl\n"});
  root.call({text, "insert", "end",
             "\n\tSearching for connected devices, please wait.\n\tThis might take up to a "
             "minute.\n",
             "text"});
  if (!warning.empty()) {
    root.call({text, "insert", "end", warning, "warning"});
  }
  // The relative size of 1.0 overrides the 50 by 1 characters asked for above, so the text covers
  // the window at every scale.
  root.call({"place", text, "-x", 0LL, "-y", 0LL, "-relwidth", 1.0, "-relheight", 1.0});
  root.update();
}

void append_splash_warning(App& app, const std::string& text) {
  app.root->call({app.splash_text, "insert", "end", text, "warning"});
  app.root->update();
}

void hide_splash(App& app) {
  if (app.root->window_exists(app.splash_text)) {
    // This only takes the widget out of the layout. It still exists afterwards, so a second call
    // is harmless.
    app.root->call({"place", "forget", app.splash_text});
  }
}

void wait_answering_events(App& app, std::chrono::milliseconds duration) {
  if (app.device_clock) {
    // Steps of a virtual clock cost a grace period each, not their length: a few long ones.
    constexpr double step = 0.25;
    support::VirtualClock& clock = *app.device_clock;
    const double end = clock.now() + std::chrono::duration<double>(duration).count();
    for (double now = clock.now(); now < end; now = clock.now()) {
      app.root->update();
      // The last step is cut at the end: 0.6 s passes as 0.25, 0.25 and 0.1 when nothing else
      // moves the clock.
      clock.sleep_until(std::min(end, now + step));
    }
    return;
  }
  const auto end = std::chrono::steady_clock::now() + duration;
  // A duration of zero or less skips the loop, so no events are handled then.
  for (auto now = std::chrono::steady_clock::now(); now < end;
       now = std::chrono::steady_clock::now()) {
    app.root->update();
    // A wait of 50 ms sleeps for 20, 20 and at most 10 ms. Time spent in the update is not taken
    // off the sleep that follows it, so slow events can lengthen the wait.
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(kStartUpEventPoll, end - now));
  }
}

void request_close(App& app) {
  // This branch counts on end_program not returning; going on to "close_app" would save settings
  // from a model that is not there.
  if (!app.model) {
    if (app.device_search) app.device_search->cancel(kSearchCancelLimit);
    end_program();
  }
  update_model(app, "close_app");
}

void end_on_fault(App& app, const std::string& message) {
  // Saving comes first because the next call does not return.
  if (app.model) save_settings(app);
  end_program_with_message(message, app.logger, 1);
}

void tk_error_dialog(toolkit::TkApp& root, const std::string& text) {
  root.call(
      {"tk_messageBox", "-title", "Error", "-message", text, "-icon", "error", "-type", "ok"});
}

}  // namespace zelvo::panel
