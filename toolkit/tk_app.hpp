// The root window: one embedded Tcl interpreter with Tk, owned by the thread that creates it.
//
// Everything the program does with Tk goes through a TkApp: commands are run with each argument
// as a separate Tcl object (never pasted into script text), C++ callbacks become Tcl commands,
// and timers and the event loop run here. The view (view.hpp) uses the same object as "the root".
//
// Thread safety: every member function except make_poster()'s result must be called on the
// thread that constructed the TkApp (the event-loop thread). Other threads reach the event loop
// only through a VirtualEventPoster.
//
// Errors: a Tk command that fails throws TkError with Tk's message.
#pragma once

#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "toolkit/frame_scale.hpp"
#include "toolkit/tk_resources.hpp"

namespace zelvo::toolkit {

namespace detail {
class Interp;
struct PosterState;
}  // namespace detail

/// A Tk command failed; what() is Tk's error message.
class TkError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Options of a new root window.
struct TkAppOptions {
  FrameScale frame_scale = FrameScale::one();  ///< design units to pixels
  int frame_height = 468;                      ///< height of the design frame, design units
  std::string app_name = "zelvo";              ///< Tk application name (argv0)
};

/// Options of a named font. A negative size is a height in pixels, a positive one in points.
struct FontSpec {
  std::string family{};
  int size = 0;
  std::string weight = "normal";  ///< "normal" or "bold"
};

/// One argument of a Tk command: a text, a whole number, a real number, a list of texts, or a
/// photo image or font (passed by its Tk name).
using TclArg = std::variant<std::string, long long, double, std::vector<std::string>, Image, Font>;

/// Posts a virtual event to the event loop of a TkApp from any thread. Copies share one target.
class VirtualEventPoster {
 public:
  explicit VirtualEventPoster(std::shared_ptr<detail::PosterState> state);

  /// Queues the event at the tail of the event-loop thread's queue and wakes that thread; the
  /// event loop then generates the virtual event on the window. Returns false, doing nothing,
  /// when the TkApp no longer exists. Safe to call from any thread; never blocks on Tk. A thread
  /// other than the event loop's that posts has Tcl's per-thread memory released when it ends.
  bool post() const;

 private:
  std::shared_ptr<detail::PosterState> state_;
};

/// How TkApp::create_photo makes a photo image.
struct PhotoOptions {
  /// Copy the pixels to the X server at once. Tk otherwise copies them when the first widget
  /// takes the image, which for large pictures is most of the time a first view of the widgets
  /// takes; a program that makes its photos while it waits for something else can spare its
  /// first view that work. The copy lives as long as the image.
  bool copy_to_display_now = false;
};

/// The Tcl interpreter with Tk's main window ".".
class TkApp {
 public:
  /// Creates the interpreter and initialises Tk on the calling thread, which becomes the only
  /// thread allowed to use this object. Throws TkError when Tk cannot start (no display).
  explicit TkApp(TkAppOptions options = {});
  /// Destroys the windows, the registered commands and the interpreter. Never throws.
  ~TkApp();
  TkApp(const TkApp&) = delete;
  TkApp& operator=(const TkApp&) = delete;

  FrameScale frame_scale() const { return options_.frame_scale; }
  int frame_height() const { return options_.frame_height; }

  /// Runs one Tk command, each argument a separate Tcl object, and returns its result text.
  /// Example: call({"wm", "title", ".", title}). Throws TkError on failure.
  std::string call(const std::vector<TclArg>& args);

  /// Binds `handler` to `sequence` on a window path (".", ".name") or binding tag ("all"),
  /// replacing any binding of that sequence there. Throws TkError on a bad sequence.
  void bind(const std::string& tag, const std::string& sequence, const Callback& handler);
  /// Removes the binding of `sequence` from a window path or binding tag.
  void unbind(const std::string& tag, const std::string& sequence);

  /// Registers `action` as a Tcl command that lives as long as the TkApp and returns its name,
  /// for options that take a command: call({"wm", "protocol", ".", "WM_DELETE_WINDOW", name}).
  std::string make_command(std::function<void()> action);

  /// Makes `handler` receive every background error in place of Tk's error dialog: a failure
  /// of a binding, a timer or a command run by Tk itself (the close request), including an
  /// exception thrown by a C++ callback, whose what() is the message. Called on the event loop
  /// after the failing callback has returned; replaces any handler set before.
  void on_background_error(std::function<void(const std::string& message)> handler);

  /// Runs `action` once on the event loop after `delay`.
  void after(std::chrono::milliseconds delay, std::function<void()> action);

  /// Creates a named font. Throws TkError on bad options.
  Font create_font(const FontSpec& spec);

  /// Creates a photo image of `width` x `height` pixels from tightly packed 8-bit RGBA rows.
  Image create_photo(int width, int height, const unsigned char* rgba,
                     const PhotoOptions& options = {});

  /// Whether a window of that path exists (".name").
  bool window_exists(const std::string& path);

  /// Processes all pending events and redraws (Tk's "update").
  void update();

  /// Handles the next event, waiting at most `limit` for one; with no event pending, runs the
  /// pending redraws instead. Unlike update() it asks nothing of the X server, so a loop that
  /// waits for something else (woken by a VirtualEventPoster) costs next to nothing.
  void handle_next_event(std::chrono::milliseconds limit);

  /// Redraws and recomputes geometry without handling any event ("update idletasks"), so no
  /// binding, timer or posted event runs inside the call.
  void redraw();

  /// Runs the event loop until quit() is called or the main window is destroyed.
  void main_loop();
  /// Makes main_loop() return after the event being handled.
  void quit();

  /// A poster that generates `virtual_event` ("<<name>>") on the window `path`.
  VirtualEventPoster make_poster(const std::string& path, const std::string& virtual_event);

  /// The interpreter, for the toolkit's own Tk layer.
  detail::Interp& interp() { return *interp_; }

 private:
  TkAppOptions options_;
  std::shared_ptr<detail::Interp> interp_;
  bool quit_requested_ = false;
};

}  // namespace zelvo::toolkit
