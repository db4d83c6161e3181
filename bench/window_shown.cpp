// window_shown: waits until a top-level window of a given title holds more than a given number
// of windows, and prints the wall-clock time of that moment in milliseconds since the epoch.
//
// scripts/startup-figures uses it to see when the panel's widgets are on the window. It looks
// every millisecond, which costs a few round trips to the X server while the window is small;
// spawning xdotool and xwininfo for each look took tens of milliseconds and blurred the time.
//
// Usage: window_shown <pid> <title> <windows>
// Exits 0 once seen, 1 when the process <pid> ends first or after 60 s, 2 on bad usage or no
// display.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

namespace {

// The windows below `window`, all generations.
int count_below(Display* display, Window window) {
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) return 0;
  int total = static_cast<int>(count);
  for (unsigned i = 0; i < count; ++i) total += count_below(display, children[i]);
  if (children != nullptr) XFree(children);
  return total;
}

// The child of the root window whose name is `title`.
std::optional<Window> find_top_level(Display* display, const std::string& title) {
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0)
    return std::nullopt;
  std::optional<Window> found;
  for (unsigned i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    if (XFetchName(display, children[i], &name) != 0 && name != nullptr) {
      if (title == name) found = children[i];
      XFree(name);
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

// A window that goes away between two requests is not an error worth stopping for.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: window_shown <pid> <title> <windows>\n");
    return 2;
  }
  const pid_t pid = static_cast<pid_t>(std::atol(argv[1]));
  const std::string title = argv[2];
  const int windows = std::atoi(argv[3]);
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "window_shown: cannot open the display\n");
    return 2;
  }
  XSetErrorHandler(ignore_x_error);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::optional<Window> window;
  while (std::chrono::steady_clock::now() < give_up && kill(pid, 0) == 0) {
    if (!window) window = find_top_level(display, title);
    if (window && count_below(display, *window) > windows) {
      const auto now = std::chrono::system_clock::now().time_since_epoch();
      std::printf("%lld\n",
                  static_cast<long long>(
                      std::chrono::duration_cast<std::chrono::milliseconds>(now).count()));
      XCloseDisplay(display);
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  XCloseDisplay(display);
  return 1;
}
