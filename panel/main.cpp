// VaronControl: the control panel of a Zelvo shaker.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "panel/startup.hpp"

int main(int argc, char** argv) {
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
