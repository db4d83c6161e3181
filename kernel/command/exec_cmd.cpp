// Command execution: the lock rules of exec_cmd, the pipeline (parse and permission check from
// verify.hpp, the exchange on the line, target status, failure handling, record updates) and
// background queries.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "kernel/command/verify.hpp"
#include "kernel/device_kernel.hpp"
#include "kernel/error_patterns.hpp"
#include "kernel/line/framing.hpp"
#include "kernel/log_text.hpp"
#include "kernel/main_thread.hpp"
#include "kernel/run/run_controller.hpp"
#include "support/console.hpp"

namespace zelvo::kernel {
namespace {

// Seconds between two tries of the monitor's wait for the foreground lock, so that a stop request
// ends the wait early. (A plain try_lock in slices: ThreadSanitizer does not follow the timed
// lock calls of std::timed_mutex.)
constexpr double foreground_wait_slice = 0.01;

// Converts the digits of a parsed command, such as "500" to 500. The result is absent when there
// are no digits, when some character is left over, or when the number does not fit a long, so
// callers need no exception handling.
std::optional<long> to_long(const std::optional<std::string>& digits) {
  if (!digits) return std::nullopt;
  long value = 0;
  const auto [end, error] = std::from_chars(digits->data(), digits->data() + digits->size(), value);
  if (error != std::errc{} || end != digits->data() + digits->size()) return std::nullopt;
  return value;
}

// The status list a command ends in: fewer than three values complete the current triple.
std::vector<std::string> target_status(const std::vector<std::string>& wanted,
                                       const StatusTriple& current) {
  // A list of three or more values is taken as it stands, so its values must already be in slot
  // order. A shorter one is laid over the current triple: a single value replaces its own slot and
  // the other two stay, and a value without a slot is skipped. An empty list gives back the
  // current triple.
  if (wanted.size() >= 3) return wanted;
  StatusTriple target = current;
  for (const std::string& value : wanted) {
    if (const auto slot = status_slot(value)) target[static_cast<std::size_t>(*slot)] = value;
  }
  return {target.begin(), target.end()};
}

std::vector<std::string> as_list(const StatusTriple& status) {
  return {status.begin(), status.end()};
}

// The message of a read's failure that found the reply not (yet) complete; absent for any other
// outcome.
std::optional<std::string> missed_reply(const std::exception_ptr& failure) {
  if (!failure) return std::nullopt;
  try {
    std::rethrow_exception(failure);
  } catch (const ZelvoDeviceCommunicationError& error) {
    // These three codes are the ones that make run_exchange wait for the late bytes and ask again.
    // Other failures, of this type or another, give no message here; the caller still holds the
    // exception and handles it.
    const bool missed =
        error.error_no == "50013" || error.error_no == "50014" || error.error_no == "50017";
    if (missed) return error.error_msg;
  } catch (...) {
  }
  return std::nullopt;
}

// The last line of an answer: of the answer to a query asked again, the lines before it are the
// late reply of the first ask, which came only with the second answer.
std::string last_line(const std::string& answer) {
  // Without this return an answer of just CR LF would be cut to an empty string: the unsigned
  // subtraction below would wrap and the search would find the answer's own line end.
  if (answer.size() <= commandReturnValueTail.size()) return answer;
  // The search starts just before the closing CR LF, so that it finds the end of the line before.
  // For "480\r\n500\r\n" (10 characters) it starts at 7, finds the CR LF at 3, and the text from 5
  // on, "500\r\n", is returned.
  const std::size_t before =
      answer.rfind(commandReturnValueTail, answer.size() - commandReturnValueTail.size() - 1);
  return before == std::string::npos ? answer
                                     : answer.substr(before + commandReturnValueTail.size());
}

}  // namespace

// What the pipeline hands to exec_cmd_once. The monitor flag travels with the reply because a
// blocking call waits for the run's end there, after the command lock is released.
struct ZelvoDevice::PipelineResult {
  std::string reply;
  bool started_monitor = false;
};

// Takes the foreground or the background command lock for one exec_cmd call and records the
// owner thread, so that nested calls on the same thread know which locks they already hold.
class ZelvoDevice::CommandLock {
 public:
  // Foreground calls queue on one lock and background queries on another, so a query can run while
  // a foreground command is still in progress.
  CommandLock(ZelvoDevice& device, bool background) : device_(device), background_(background) {
    const auto me = std::this_thread::get_id();
    if (!background_) {
      device_.exec_cmd_lock_.lock();
      device_.foreground_owner_.store(me);
      owns_ = true;
      return;
    }
    // A query made while handling another query, such as getErrorList after an error reply, runs
    // under the outer query's lock. owns_ stays false, so the end of this object does not release
    // that lock too early.
    if (device_.background_owner_.load() == me) return;  // nested query on the same thread
    // The thread that holds the foreground lock skips the wait: it would be waiting for itself
    // until the monitor ended or the deadline passed.
    if (device_.foreground_owner_.load() != me) device_.wait_for_foreground_idle();
    device_.exec_bg_cmd_lock_.lock();
    device_.background_owner_.store(me);
    owns_ = true;
  }
  ~CommandLock() { release(); }
  CommandLock(const CommandLock&) = delete;
  CommandLock& operator=(const CommandLock&) = delete;

  // May be called more than once: exec_cmd_once releases early and the destructor then finds
  // nothing to do. The owner is cleared before the unlock; the other way round, it could wipe out
  // the id that the next holder has just stored.
  void release() {
    if (!owns_) return;
    owns_ = false;
    if (background_) {
      device_.background_owner_.store(std::thread::id{});
      device_.exec_bg_cmd_lock_.unlock();
    } else {
      device_.foreground_owner_.store(std::thread::id{});
      device_.exec_cmd_lock_.unlock();
    }
  }

 private:
  ZelvoDevice& device_;
  bool background_;
  bool owns_ = false;
};

// Lets a running foreground command go first while a monitor is active; without a monitor it
// returns at once. The wait ends when the lock is seen free, the monitor stops or 35 s have
// passed, and in each case the query then goes ahead.
void ZelvoDevice::wait_for_foreground_idle() {
  const EventFlag& monitor_active = runs_->monitor_active();
  if (!monitor_active.is_set()) return;
  const double deadline = clock_.now() + TIMEOUT_POST_POLL_SHAKE_OFF;
  while (monitor_active.is_set() && clock_.now() < deadline) {
    // The lock is taken just to see that it is free and is given back at once. Nothing is
    // reserved: a foreground command may start before the query does.
    if (exec_cmd_lock_.try_lock()) {
      exec_cmd_lock_.unlock();
      return;
    }
    clock_.sleep(foreground_wait_slice);
  }
}

// Runs the pipeline once under the right lock and decides where a failure goes. Internal calls and
// the main thread get the exception; on other threads a ZelvoDeviceError is reported and the
// result stays empty. Exceptions of other types are rethrown on every thread.
std::optional<std::string> ZelvoDevice::exec_cmd_once(std::string_view cmdString,
                                                      const ExecOptions& options,
                                                      CommandEvent* cmd_event, bool internal_cmd,
                                                      LateReply late) {
  CommandLock lock(*this, options.background_cmd.value_or(false));
  _write_log_message(fmt::format("EXEC_CMD - {} - START", cmdString), "d");
  std::optional<std::string> result;
  bool started_monitor = false;
  std::exception_ptr raised;
  try {
    PipelineResult outcome = _exec_cmd(cmdString, options, late);
    started_monitor = outcome.started_monitor;
    // Copied into the event before the next line moves the reply away.
    if (cmd_event != nullptr) cmd_event->store(outcome.reply);
    result = std::move(outcome.reply);
  } catch (const ZelvoDeviceError& error) {
    note_line_failure(error);
    if (internal_cmd || on_main_thread()) {
      raised = std::current_exception();
    } else {
      // The command lock is still held here, and bus listeners run on this thread, so they are
      // called before the lock is released.
      report_thread_failure(error);
    }
  } catch (...) {
    raised = std::current_exception();
  }
  _write_log_message(fmt::format("EXEC_CMD - {} - END", cmdString), "d");
  // The lock goes before the event is set, so a thread woken by the event can issue its next
  // command without waiting for this one. The event is set after a failure too, before the
  // rethrow; otherwise its waiter would hang.
  lock.release();
  if (cmd_event != nullptr) cmd_event->set();
  if (raised) std::rethrow_exception(raised);
  // Waiting for the run's end comes after the release, so other threads can still issue commands
  // during the run, a stop for instance.
  if (options.blocking.value_or(false) && started_monitor && result) runs_->wait_monitor_end();
  return result;
}

void ZelvoDevice::report_thread_failure(const ZelvoDeviceError& error) const {
  if (publishing()) {
    // The message carries a clone because listeners may keep its pointer longer than the caught
    // error lives.
    bus_->send(ExceptionMessage{.exception = error.clone()});
    return;
  }
  support::console().info(
      "Error executing command happened while in a thread. use_pubsub option is not set"
      "therefore the console is used to inform you about the error: {}",
      error.what());
}

// Runs a query in the middle of other work. The pipeline overwrites the current command, so it is
// saved first and put back once the query has returned. The call counts as internal: its failures
// reach the caller as exceptions, whatever the thread.
std::string ZelvoDevice::_exec_background_cmd(std::string_view cmdString, ExecOptions options,
                                              LateReply late) {
  const CurrentCommand saved = state_.current();
  options.background_cmd = true;
  std::string reply = exec_cmd_once(cmdString, options, nullptr, true, late).value_or("");
  state_.set_current(saved);
  return reply;
}

// The pipeline for one command: parse, check the line, check permission, exchange, then update the
// records. The order matters, as a command turned down by one of the checks has written nothing to
// the line.
ZelvoDevice::PipelineResult ZelvoDevice::_exec_cmd(std::string_view cmdString,
                                                   const ExecOptions& options, LateReply late) {
  runs_->before_command(cmdString);
  const bool publish = options.publish.value_or(true);
  const bool background = options.background_cmd.value_or(false);
  const std::string cmd(cmdString);

  CurrentCommand command;
  const auto parsed = verify_command(cmdString, log_);
  if (const auto* failure = std::get_if<ParseFailure>(&parsed)) {
    if (*failure == ParseFailure::malformed) {
      _write_log_message(
          "ZELVODEVICE.exec_cmd; Command unknown. The command string is empty or holds only "
          "digits.",
          "i");
      throw kernel_error<ZelvoDeviceExecCmdError>("50002", cmd);
    }
    // A string that is not in the catalogue is not refused here: it goes to the instrument as
    // typed, with the settings of the unknown-command entry. In simulation there is no instrument
    // to ask, so it fails with 50001.
    _write_log_message("ZELVODEVICE.exec_cmd; Command unknown.", "i");
    command = {cmd, "unknownCommand", std::nullopt, &unknown_command_entry()};
    state_.set_current(command);
    if (is_simulating_) throw kernel_error<ZelvoDeviceExecCmdError>("50001", cmd);
  } else {
    const auto& found = std::get<ParsedCommand>(parsed);
    command = {cmd, std::string(found.entry->name), found.value, found.entry};
    state_.set_current(command);
  }
  // A simulated command ends here with "ok", before the permission check, the line and the status
  // changes.
  if (is_simulating_) return {std::string(rtv_ok), false};
  // On a lost line only what needs no line goes on, and a reset, which fails at the closed line
  // and then opens it again (connect/line_recovery.cpp).
  const std::string_view name = command.cmdDictValue->name;
  if (line_lost_.load() && !is_api_exclusive(name) && (background || name != "resetDevice")) {
    throw line_lost_error(cmd);
  }

  const CommandEntry& entry = *command.cmdDictValue;
  const StatusTriple old_status = state_.status();
  // A status list given by the caller takes the place of the catalogue's.
  std::vector<std::string> target =
      target_status(options.newStatus.value_or(std::vector<std::string>(entry.post_status.begin(),
                                                                        entry.post_status.end())),
                    old_status);
  // Background queries skip the permission check, do not count as the last foreground command and
  // do not show EXEC. The check must come before the change to EXEC, which has no permission flag
  // and would forbid every command; a refused command also leaves the status as it was.
  if (!background) {
    check_permission(command, state_.status(), state_.speed(), log_);
    state_.set_last_foreground(command);
    _change_zelvodevice_status({std::string(EXEC_CMD)}, publish, cmd);
  }
  const bool polling = options.polling.value_or(entry.post_call_exec);

  if (is_api_exclusive(entry.name)) {
    try {
      std::string text = api_answer(command, state_.warning_codes());
      _change_zelvodevice_status(target, publish, cmd);
      return {std::move(text), false};
    } catch (const ZelvoDeviceExecCmdError& error) {
      _write_log_message(fmt::format("read END; Command: {} unknown.", error.what()), "e");
      // The status already reads EXEC for a foreground command, so a failed answer has to put the
      // old triple back.
      _change_zelvodevice_status(as_list(old_status), publish, cmd);
      throw;
    }
  }

  // target is passed by reference: when the instrument refuses the command, the failure handling
  // sets it back to the old status, and after_exchange then applies that.
  const std::string reply = run_exchange(command, options, polling, late, target, old_status);
  const bool started_monitor = after_exchange(command, options, reply, target);
  return {reply, started_monitor};
}

// Readies the line before a write. The check comes before the discard, which would throw away the
// very bytes it looks at. Failures set the status to ERROR here, because they leave run_exchange
// without passing through handle_exchange_failure.
void ZelvoDevice::prepare_line(Line::Exchange& exchange, const CurrentCommand& command,
                               bool check_input_buffer) {
  try {
    if (check_input_buffer) exchange.check_input_buffer();
    exchange.discard_buffers();
  } catch (const SerialError& error) {
    _write_log_message(fmt::format("Error resetting serial buffers; {0}", error.what()), "e");
    set_status_error();
    throw kernel_error<ZelvoDeviceCommunicationError>("50010", *command.cmdString);
  } catch (ZelvoDeviceHasError& error) {
    // The error is caught by reference and rethrown as the same object, so the command string
    // filled in here reaches the caller.
    error.cmd_string = *command.cmdString;
    set_status_error();
    throw;
  }
}

// Does the exchange on the line, at most one repeat, and the post-poll. Failures are kept as
// exception pointers, so that the repeat can be tried before handle_exchange_failure changes the
// status.
std::string ZelvoDevice::run_exchange(const CurrentCommand& command, const ExecOptions& options,
                                      bool polling, LateReply late,
                                      std::vector<std::string>& target,
                                      const StatusTriple& old_status) {
  const CommandEntry& entry = *command.cmdDictValue;
  const bool allow_empty_read = options.allow_empty_read.value_or(is_first_read_empty(entry.name));
  const bool check_input_buffer = options.check_input_buffer.value_or(true);
  std::string reply;
  std::exception_ptr failure;
  {
    // The inner block ends the exchange before the post-poll and the error list query, which start
    // exchanges of their own.
    Line::Exchange exchange = line_.begin();
    const auto ask = [&]() -> std::exception_ptr {
      try {
        exchange.write(*command.cmdString);
        exchange.wait_after_write(options.waitTime.value_or(entry.wait_time), &closing_);
        reply = exchange.read(*command.cmdString, allow_empty_read);
        return nullptr;
      } catch (...) {
        return std::current_exception();
      }
    };
    prepare_line(exchange, command, check_input_buffer);
    failure = ask();
    const std::optional<std::string> miss =
        late == LateReply::ask_again ? missed_reply(failure) : std::nullopt;
    // One repeat at most: if the second ask also misses its reply, that failure goes on to the
    // handling below. The line is prepared again first, and last_line drops a first reply that
    // arrived together with the second.
    if (miss) {
      try {
        drop_late_reply(exchange, command, *miss);
        failure = nullptr;
      } catch (...) {
        failure = std::current_exception();
      }
      if (!failure) {
        prepare_line(exchange, command, check_input_buffer);
        failure = ask();
        if (!failure) reply = last_line(reply);
      }
    }
  }
  if (!failure && entry.post_call != PostPoll::none && polling) {
    try {
      const bool reached = run_post_poll(command);
      // The first read of these commands may have been empty, so a reached post-poll is what
      // proves success, and the reply becomes "ok".
      if (reached && is_first_read_empty(entry.name)) reply = rtv_ok;
      if (reached && entry.name == "resetDevice") {
        // If the instrument still lists an error after the reset, this query throws and the reset
        // is handled as failed.
        _exec_background_cmd("getErrorList");
        reply = rtv_ok;
      }
      _write_log_message(fmt::format("post_success: {0}", reached ? "True" : "False"), "d");
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (!failure) return reply;
  return handle_exchange_failure(failure, command, options, allow_empty_read, std::move(reply),
                                 target, old_status);
}

// Waits up to 2 s for the rest of a missed reply, so that it is not taken for the answer to the
// repeat. The bytes are dropped, but a device error message among them is still raised, as 50006.
void ZelvoDevice::drop_late_reply(Line::Exchange& exchange, const CurrentCommand& command,
                                  std::string_view miss) {
  _write_log_message(fmt::format("No full reply to {0} in time ({1}); asking again once its late "
                                 "bytes are in",
                                 *command.cmdString, miss),
                     "w");
  const std::string dropped = exchange.drain(LATE_REPLY_DRAIN_TIME, &closing_);
  _write_log_message(fmt::format("Late bytes dropped: {0}", byte_literal(dropped)), "d");
  if (is_device_error_message(dropped)) {
    throw kernel_error<ZelvoDeviceHasError>("50006", *command.cmdString);
  }
}

// Turns a failure into its outcome. Line, decoding and device errors set the status to ERROR and
// throw; a refused command or a warning can still return a reply, after which the pipeline goes on
// to after_exchange.
std::string ZelvoDevice::handle_exchange_failure(std::exception_ptr failure,
                                                 const CurrentCommand& command,
                                                 const ExecOptions& options, bool allow_empty_read,
                                                 std::string reply,
                                                 std::vector<std::string>& target,
                                                 const StatusTriple& old_status) {
  const std::string& cmd = *command.cmdString;
  const bool publish = options.publish.value_or(true);
  try {
    std::rethrow_exception(failure);
  } catch (const SerialError& error) {
    _write_log_message(
        fmt::format("read END; Serial exception while reading buffer;Command might not be "
                    "executed correct; ZelvoDevice set to status ERROR; {0}",
                    error.what()),
        "e");
    set_status_error();
    throw kernel_error<ZelvoDeviceCommunicationError>("50011", cmd);
  } catch (const Utf8Error& error) {
    _write_log_message(
        fmt::format("read END; Error decoding read value to UTF-8;Command might not be executed "
                    "correct; ZelvoDevice set to status ERROR; {0}",
                    error.what()),
        "e");
    set_status_error();
    throw kernel_error<ZelvoDeviceCommunicationError>("50012", cmd);
  } catch (const ZelvoDeviceCommunicationError& error) {
    _write_log_message(
        fmt::format("read END; Read error; Should not happen;Command might not be executed "
                    "correct; ZelvoDevice set to status ERROR; {0}",
                    error.what()),
        "e");
    set_status_error();
    throw;
  } catch (const ZelvoDeviceExecCmdError& error) {
    _write_log_message("read END; ZelvoDevice returned command unknown.", "e");
    // With other codes the command had no effect on the status, so the triple from before EXEC
    // comes back and the error goes to the caller.
    if (error.error_no != "50004") {
      _change_zelvodevice_status(as_list(old_status), publish, cmd);
      throw;
    }
    _write_log_message("read END; ZelvoDevice returned error value.", "e");
    if (command.cmdDictValue->name == "getErrorList") {
      // The instrument refuses even its error list: asking again would never end, so the
      // refusal itself counts as the error the list would have held.
      set_status_error();
      throw kernel_error<ZelvoDeviceHasError>("50006", cmd);
    }
    // Asks for the reason behind the error value. A listed error makes this query throw, with the
    // status already set to ERROR; otherwise the caller gets "e" and the old status is restored.
    _exec_background_cmd("getErrorList", {.allow_empty_read = allow_empty_read});
    target = as_list(old_status);
    return std::string(rtv_error);
  } catch (const ZelvoDeviceHasWarningError& warning) {
    pause(1);
    // Queried before the warning is recorded: if the list holds an error, the exception leaves
    // here and no warning is added. Otherwise the command counts as done and target stays as
    // planned.
    _exec_background_cmd("getErrorList", {.allow_empty_read = allow_empty_read});
    _add_warning(warning.error_no);
    _write_log_message(fmt::format("read END; Added warning;Command might not be executed "
                                   "correct but ZelvoDevice is not erroneous; {0}",
                                   warning.what()),
                       "e");
    return reply;
  } catch (const ZelvoDeviceHasError&) {
    set_status_error();
    throw;
  }
}

// Brings the records in line with a finished exchange and tells whether a monitor was started.
bool ZelvoDevice::after_exchange(const CurrentCommand& command, const ExecOptions& options,
                                 const std::string& reply, const std::vector<std::string>& target) {
  const std::string_view name = command.cmdDictValue->name;
  const bool background = options.background_cmd.value_or(false);
  // A bare "ok\r\n" has 4 characters, so a list of 5 or more counts as holding an error. A
  // foreground caller still gets the list as its reply; a background query throws, which is how
  // the nested checks above learn of the error.
  if (name == "getErrorList" && reply.size() > 4) {
    if (state_.status()[0] != ERROR) {
      _write_log_message("ZelvoDevice holds error; ZelvoDevice status is set to ERROR;", "e");
      set_status_error();
    }
    if (background) throw kernel_error<ZelvoDeviceHasError>("50006", *command.cmdString);
  }
  if (name == "setShakeAcceleration" || name == "setShakeTargetSpeed") {
    const bool is_speed = name == "setShakeTargetSpeed";
    // The recorded speed is what check_permission is given for later commands. A value that is
    // missing or too large for a long is logged and the old record stays.
    if (const auto value = to_long(command.cmdValue)) {
      if (is_speed) {
        state_.set_speed(*value);
      } else {
        state_.set_acceleration(*value);
      }
      _write_log_message(
          fmt::format(fmt::runtime(is_speed ? "set speed to: {0}" : "set acceleration to: {0}"),
                      *value),
          "d");
    } else {
      _write_log_message(
          is_speed ? "Speed value not an a number" : "Acceleration value not an a number", "d");
    }
  }
  if (name == "resetDevice" || name == "enableCLED" || name == "disableCLED") {
    empty_warnings();
    _write_log_message("Warning list emptied", "d");
  }
  const bool started_monitor = runs_->after_command(command, options);
  // An ERROR set above must not be overwritten by the target status, and background queries leave
  // the status to the foreground command.
  if (state_.status()[0] != ERROR && !background) {
    _change_zelvodevice_status(target, options.publish.value_or(true), *command.cmdString);
    _write_log_message(fmt::format("newStatus: {0}", status_list_text(target)), "d");
  }
  return started_monitor;
}

}  // namespace zelvo::kernel
