// Parsing and carrying out control-channel requests.
#include "sim/control_channel.hpp"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <optional>
#include <sstream>
#include <vector>

namespace zelvo::sim {
namespace {

// Carries out one text request: the line is split into words, their number selects a group of
// requests, and the first word picks the one that is passed on to the Simulator. Whatever matches
// nothing, including a known verb with the wrong number of arguments, falls through to the
// "unknown request" answer at the end. The argument helpers return an empty optional instead of
// throwing, so malformed text becomes an "error: " line. Nothing is remembered here between calls;
// lasting effects are held by the simulator.
const std::string kOkLine = "ok\n";
// How long an unsolicited message may take to reach the client side of the line.
constexpr std::chrono::milliseconds kMessageOnLine{2000};

const char* const kHelp =
    "error CODE | refuse | not-utf8 | no-line-end | bare-line-end | silence SECONDS |"
    " silence forever | speak | delay MILLISECONDS | late COMMAND MILLISECONDS |"
    " motor-stall on|off (the motor turns at 60 % of its target speed, falling to it within 0.5 s;"
    " off: back to the target) | heater-fail on|off | clamp-stick on|off | pull-cable | state |"
    " transcript | help\n";
// The 60 % and 0.5 s in the help are literal text, so this check is what ties them to the motor
// model.
static_assert(Motor::kStallShare == 0.6 && Motor::kStallFallSeconds == 0.5,
              "the help text names the stalled speed and how fast it is reached");

// Splits at whitespace and collapses runs of it, so no word is ever empty and a blank line gives
// an empty list.
std::vector<std::string> words_of(std::string_view line) {
  std::istringstream stream{std::string(line)};
  std::vector<std::string> words;
  for (std::string word; stream >> word;) words.push_back(word);
  return words;
}

std::optional<long> whole_number(const std::string& text) {
  long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // "5s" fails the end test, "-5" parses but fails the sign test, and a number too large for long
  // sets the error. Zero is accepted.
  if (error != std::errc{} || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

std::optional<bool> on_off(const std::string& text) {
  if (text == "on") return true;
  if (text == "off") return false;
  return std::nullopt;
}

std::string error(const std::string& reason) { return "error: " + reason + "\n"; }

std::string describe(const Snapshot& s) {
  std::string errors;
  // The comma goes in front of every code but the first: 102 and 103 become "102,103".
  for (int code : s.errors) errors += (errors.empty() ? "" : ",") + std::to_string(code);
  char line[256];
  // The temporary string behind the clamp's c_str() lives until the end of this full expression,
  // so its pointer is valid throughout the call. "-" stands for an absent clamp or an empty error
  // list, which keeps every field filled.
  std::snprintf(line, sizeof line,
                "shake=%d speed=%.1f target=%d acceleration=%d remaining=%d clamp=%s"
                " temp=%.1f target_temp=%.1f control=%s errors=%s%s\n",
                s.shake_state, s.speed_rpm, s.target_rpm, s.acceleration_s, s.remaining_s,
                s.clamp_state ? std::to_string(*s.clamp_state).c_str() : "-", s.temp_actual_c,
                s.temp_target_c, s.temp_control_on ? "on" : "off",
                errors.empty() ? "-" : errors.c_str(), s.resetting ? " resetting" : "");
  return line;
}

std::string list_transcript(const Simulator& simulator) {
  std::string text;
  for (const std::string& command : simulator.received_commands()) text += command + "\n";
  return text;
}

std::string set_mechanical(Simulator& simulator, const std::string& which, bool on) {
  // Starts from the faults in force and changes only the named one, so "motor-stall on" leaves an
  // earlier "heater-fail on" alone. The caller must pass one of the three names; another would
  // change nothing and still be answered "ok".
  MechanicalFaults faults = simulator.mechanical_faults();
  if (which == "motor-stall") faults.motor_stalls = on;
  if (which == "heater-fail") faults.heater_fails = on;
  if (which == "clamp-stick") faults.clamp_sticks = on;
  simulator.set_mechanical_faults(faults);
  return kOkLine;
}

std::string silence(Simulator& simulator, const std::string& how_long) {
  if (how_long == "forever") {
    simulator.go_silent(std::nullopt);
    return kOkLine;
  }
  const std::optional<long> seconds = whole_number(how_long);
  if (!seconds) return error("silence takes whole seconds or \"forever\"");
  simulator.go_silent(std::chrono::seconds(*seconds));
  return kOkLine;
}

// Also serves as the test whether a word is a reply-fault request at all: an empty result lets the
// caller go on to the other verbs.
std::optional<ReplyFault> reply_fault(const std::string& word) {
  if (word == "refuse") return ReplyFault::refuse;
  if (word == "not-utf8") return ReplyFault::not_utf8;
  if (word == "no-line-end") return ReplyFault::no_line_end;
  if (word == "bare-line-end") return ReplyFault::bare_line_end;
  return std::nullopt;
}

}  // namespace

std::string apply_control_line(Simulator& simulator, std::string_view line) {
  const std::vector<std::string> words = words_of(line);
  // The empty test must come first, since words[0] does not exist for a blank line. Blanks before
  // "#" are already gone, so an indented comment is ignored too.
  if (words.empty() || words[0].starts_with('#')) return "";
  const std::string& verb = words[0];

  if (words.size() == 1) {
    if (const auto fault = reply_fault(verb)) {
      simulator.inject_reply_fault(*fault);
      return kOkLine;
    }
    if (verb == "speak") {
      // Ends a silence through the call that starts one, with a zero duration; an empty optional
      // would mean forever.
      simulator.go_silent(std::chrono::milliseconds::zero());
      return kOkLine;
    }
    if (verb == "pull-cable") {
      simulator.pull_cable();
      return kOkLine;
    }
    if (verb == "state") return describe(simulator.snapshot());
    if (verb == "transcript") return list_transcript(simulator);
    if (verb == "help") return kHelp;
  }
  if (words.size() == 2) {
    const std::string& argument = words[1];
    if (verb == "error") {
      const std::optional<long> code = whole_number(argument);
      // The bounds are what "3 to 5 digits" means for the value: "099" is refused, "0102" counts
      // as 102. They also keep the cast to int below within range.
      if (!code || *code < 100 || *code > 99999)
        return error("error takes a code of 3 to 5 digits");
      simulator.send_error_message(static_cast<int>(*code));
      // Answered once the message is on the line, so that the controller's next command meets it
      // (or once the wait is over: a line without a client keeps the message queued, as before).
      static_cast<void>(simulator.wait_until_readable(kMessageOnLine));
      return kOkLine;
    }
    if (verb == "silence") return silence(simulator, argument);
    if (verb == "delay") {
      const std::optional<long> ms = whole_number(argument);
      if (!ms) return error("delay takes whole milliseconds");
      simulator.delay_replies(std::chrono::milliseconds(*ms));
      return kOkLine;
    }
    if (verb == "motor-stall" || verb == "heater-fail" || verb == "clamp-stick") {
      const std::optional<bool> on = on_off(argument);
      // Tests whether the optional is empty, not whether it holds false: "off" gives a filled
      // optional and passes.
      if (!on) return error(verb + " takes on or off");
      return set_mechanical(simulator, verb, *on);
    }
  }
  if (words.size() == 3 && verb == "late") {
    const ParsedLine command = parse_line(words[1]);
    const std::optional<long> ms = whole_number(words[2]);
    // The word goes through the instrument's own line parser, which is why aliases work. A command
    // that parses with a value is refused, because the delay is tied to the command alone.
    if (command.info == nullptr || command.value || !ms) {
      return error("late takes a command name or alias and whole milliseconds");
    }
    simulator.delay_next_reply(command.info->command, std::chrono::milliseconds(*ms));
    return kOkLine;
  }
  return error("unknown request \"" + std::string(line) + "\"; try help");
}

}  // namespace zelvo::sim
