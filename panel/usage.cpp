// The usage text, as printed by -h and after every command-line error.
#include <iostream>

#include "panel/command_line.hpp"

namespace zelvo::panel {
namespace {

// Keeps the help text as a table of literals that usage_text joins and usage prints. Literals that
// follow each other without a comma form one entry, so a missing comma silently merges two entries
// and loses the line break between them.
constexpr const char* kUsageLines[] = {
    "\n\nVaronControl.exe\n",
    "\tStart VaronControl with the first device that is found,\n\tuse default configuration\n\tdo "
    "not write a log file\n\tuse default size for the GUI of 1059x234 pixels.\n\n",
    "Options:\n",
    "\t-h\t\t\tPrint help",
    "\t-p [comport]\t\tUse given com port",
    "\t-sn [serial_number]\t\tUse given serial number, written on device, no leading zeros.",
    "\t-c [config_file]\tUse given config file in json format. See manual for more infos.",
    "\t-l \t\t\tEnable logging",
    "\t-s [size]\t\tSet GUI (graphical user interface) size in pixel. Default value is 1",
    "\t\t\t\t0 = 706x156 | 1 = 1059x234 | 2 = 2118x468 \n\n",
    "Examples:\n",
    "\tVaronControl.exe -p com3 -l\n",
    "\t\tStart VaronControl with the device attached to com port 3\n\t\t and write a log file.\n\n",
    "\tVaronControl.exe -p com5 -c cfg\\cfg.json\n",
    "\t\tStart VaronControl with the device attached to com port 5\n\t\tand use configuration file "
    "cfg.json in folder cfg\n\n",
    "\tVaronControl.exe -p com5 -s 2\n",
    "\t\tStart VaronControl with the device attached to com port 5\n\t\tand set size of GUI to "
    "2118x468\n\n",
    "\tVaronControl.exe -sn 6258 -s 2\n",
    "\t\tStart VaronControl with the device with serial number 6258\n\t\tand set size of GUI to "
    "2118x468\n\n",
};

}  // namespace

std::string usage_text() {
  std::string text;
  for (const char* line : kUsageLines) {
    text += line;
    // Each entry gets a line break here, so one that already ends in "\n", such as "Options:\n",
    // is followed by a blank line, while the option lines without it stand directly below each
    // other.
    text += '\n';
  }
  return text;
}

// The flush brings the text out at once, even if the process then ends without flushing its
// streams.
void usage() { std::cout << usage_text() << std::flush; }

}  // namespace zelvo::panel
