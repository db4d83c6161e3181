// The simulator's control channel: one text line per request, used by zelvo_sim on its standard
// input (and by its --fault option) to inject faults and look at the instrument while it runs.
//
//   error CODE                 unsolicited error message "e CODE"; CODE joins the error list
//   refuse                     the next command is answered "e" and not carried out
//   not-utf8 | no-line-end | bare-line-end     fault of the next reply
//   silence SECONDS | silence forever | speak  stop answering for a while, for good, or no more
//   delay MILLISECONDS         delay every reply (0 restores prompt replies)
//   late COMMAND MILLISECONDS  delay the next reply to COMMAND (name or alias); the replies after
//                              it wait for it
//   motor-stall on|off         the motor turns at 60 % of its target speed: a speed-up stops
//                              there, a motor at its speed falls to it within 0.5 s; off: it
//                              speeds up to its target again
//   heater-fail on|off         the temperature never reaches its target
//   clamp-stick on|off         the clamp never arrives
//   pull-cable                 close the line for good
//   state                      one line describing the instrument
//   transcript                 the commands received so far, one per line
//   help                       this list
//
// Each request is answered by text ending in a newline: "ok", the requested information, or
// "error: " and a reason. Empty lines and lines starting with "#" are ignored (empty answer).
#pragma once

#include <string>
#include <string_view>

#include "sim/simulator.hpp"

namespace zelvo::sim {

/// Carries out one control line on `simulator` and returns its answer. Never throws for bad input.
std::string apply_control_line(Simulator& simulator, std::string_view line);

}  // namespace zelvo::sim
