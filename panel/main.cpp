// VaronControl: the control panel of a Zelvo shaker.
#include <string>
#include <vector>

#include "panel/startup.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return zelvo::panel::run_varon_control(args);
}
