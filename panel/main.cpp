// VaronControl: the control panel of a Zelvo shaker.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "panel/startup.hpp"

int main(int argc, char** argv) {
  // The panel takes digits and navigation keys, never composed text. Without a Compose table
  // the X input method that Tk opens skips parsing the locale's, which takes about 20 ms of CPU
  // at every start. A Compose file the user names explicitly is still read.
  setenv("XCOMPOSEFILE", "/dev/null", 0);
  // run_varon_control reports its own failures; this catches what escapes before or after it.
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    return zelvo::panel::run_varon_control(args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "VaronControl: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "VaronControl: unknown error\n");
  }
  return 1;
}
