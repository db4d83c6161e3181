// The code tables as data.
#include "kernel/codes.hpp"

namespace zelvo::kernel {

using Table = std::map<std::string, std::string, std::less<>>;

// The table is built on the first call and lives in a function-local static, so the reference
// handed out stays valid until the program shuts down. The transparent comparator std::less<> lets
// find take a std::string_view directly, with no temporary std::string for the key.
const Table& error_dict() {
  // Some messages carry a run of 16 or 17 spaces in the middle of the text. Adjacent literals are
  // joined by the compiler before any + applies, and + then needs a std::string on one side, which
  // these two supply. Entry 105, for example, reads "CALL the", 16 spaces, "service line."
  const std::string gap16(16, ' ');
  const std::string gap17(17, ' ');
  // Initialisation of a local static runs once even if several threads make the first call
  // together, and later calls just read, so no lock is needed. Keys must stay unique: std::map
  // keeps the first of two equal keys and drops the second silently.
  static const Table table{
      {"101", "Error by the DC motor controller. Please CALL the service line."},
      {"102", "Error due speed failure, for example happens through mechanical locking."},
      {"103",
       "Errors caused by an uninitialized shaker or incorrect initialization parameters after "
       "switch on." +
           gap16 + "Please see the service manual to start a special initialization routine for" +
           gap17 + "optimization of motor parameters."},
      {"104",
       "Errors caused by unsuccessful initialization routine. Please see the service manual."},
      {"105",
       "Errors caused by not achieving of the home position at the stop command / routine. Please "
       "CALL the" +
           gap16 + "service line."},
      {"106", "Errors caused by over speed. Please CALL the service line."},
      {"201",
       "Error due failed answers from temperature sensors or incorrect internal settings of "
       "temperature" +
           gap16 + "sensors. Please CALL the service line."},
      {"202", "Error due temperature communication bus system. Please CALL the service line."},
      {"203",
       "Sensor with the requested ID is not found while working. Please RESTART the system."},
      {"204",
       "Errors caused by a faulty temperature measurement while working. Please RESTART the "
       "system."},
      {"206",
       "Error caused by checksum of the internal temperature sensor. Please CALL the service "
       "line."},
      {"207",
       "Error caused by checksum of the main temperature sensor. Please CALL the service line"},
      {"208", "Error caused by general checksum. Please CALL the service line"},
      {"209", "Error caused by unknown temperature method. Please CALL the service line"},
      {"210", "Error caused by over heating. Please CALL the service line"},
      {"300", "General error. Please CALL the service line."},
      {"301", "IC-Driver error. Please CALL the service line."},
      {"303", "Verification error by the unlock position. Please RESTART the system."},
      {"304",
       "Error caused by unsuccessful reach the lock position (timeout). Please RESTART the "
       "system."},
      {"305",
       "Error caused by unsuccessful reach the unlock position (timeout). Please RESTART the "
       "system."},
      {"306",
       "Error caused by unsuccessful reach the lock position (over current). Please RESTART the "
       "system."},
      {"307",
       "Error caused by unsuccessful reach the unlock position (over current). Please RESTART the "
       "system."},
  };
  return table;
}

// The polling routines in post_poll.cpp name 502 and 504 to 510 as plain strings and look them up
// through warning_message, so those keys must stay in step with the routines.
const Table& warning_dict() {
  static const Table table{
      {"501", "Warning: Erroneous communication."},
      {"502", "Warning: Speed not reached in default time"},
      {"503", "Warning: Stop not reached in default time."},
      {"504", "Warning: Home position not reached in default time."},
      {"505", "Warning: Eco mode not reached in default time."},
      {"506", "Warning: Leave eco mode not reached in default time."},
      {"507", "Warning: Closed elm not in default time."},
      {"508", "Warning: Opened elm not in default time."},
      {"509", "Warning. Reset not in default time."},
      {"510", "Warning. Not reached defined temp in default time."},
  };
  return table;
}

// These keys also steer control flow: handle_exchange_failure compares an error's number with
// "50004" to decide whether to fetch the error list. Renumbering an entry therefore means changing
// the code that throws or tests it.
const Table& kernel_error_dict() {
  static const Table table{
      {"50001", "Command not in command list"},
      {"50002", "Command format is wrong"},
      {"50003", "Command not allowed"},
      {"50004", "Modul returned e"},
      {"50005", "Modul returned u"},
      {"50006", "Device reports error"},
      {"50010", "Serial exception while resetting buffers"},
      {"50011", "Serial exception while reading or writing buffer"},
      {"50012", "Error decoding read value to UTF-8"},
      {"50013", "No return value"},
      {"50014", "Incomplete return value"},
      {"50015", "Error writing logfile"},
      {"50016", "No Module found"},
      {"50017", "Empty return value"},
  };
  return table;
}

// The iterator is dereferenced without a comparison with end(), so the presence of the code is a
// precondition. The reference points into the static table and may be kept.
const std::string& kernel_error_message(std::string_view code) {
  return kernel_error_dict().find(code)->second;
}

// Same contract as kernel_error_message: "502" yields the text "Warning: Speed not reached in
// default time", and a code outside the table breaks the precondition.
const std::string& warning_message(std::string_view code) {
  return warning_dict().find(code)->second;
}

}  // namespace zelvo::kernel
