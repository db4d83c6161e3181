// Temperature control as SiLA command executions over the Shaker, and the actual temperature.
//
// Temperature control is the Shaker's temperature control apart from runs
// (Shaker::control_temperature): it goes on beside shaking runs, and a run started while it is on
// leaves it on when it ends. A new target while control is on is set on the instrument at once.
// An execution of ControlTemperature runs until the kernel's temperature rule finds the target
// reached (Shaker::target_reach: three readings in a row within 0.25 degrees, 2 s apart), then
// finishes successfully; control stays on until switch_off(). It ends with TemperatureNotReached
// when the rule gives up (warning 510: the end time of 40 s per degree of difference passed, or
// the temperature moved by less than 1 degree in the first 40 s), control staying on; with
// ControlInterrupted when control is switched off, given a new target or goes off by itself (the
// instrument in ERROR) first; and at once successfully in simulation mode, where nothing reaches
// the instrument.
//
// The actual temperature is read (Shaker::temperature, a background query) about once a second
// while a Reading is held or an execution waits for its target; not while the instrument is
// busy with a foreground command (it may not answer then, as during a reset) and not in
// simulation mode, where it keeps its last value. The same pass sees control gone off.
//
// The executions go into the server's table of executions (see execution_table.hpp). A listener
// hears when the Shaker's state may have changed: after control() and switch_off() have told the
// instrument, and after each reading (which may find the line lost, or the rule giving up).
//
// Threads: the reader thread is owned here and joined by the destructor. `command_mutex_`
// serialises control() and switch_off() and is held while they call the Shaker; `mutex_` (a
// leaf, taken after `command_mutex_`; so is the execution table's lock) guards the members marked
// below and is never held while calling out. The listener runs on the caller's thread (with
// `command_mutex_` held) or the reader's.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "sila/errors.hpp"
#include "sila/execution.hpp"
#include "sila/execution_table.hpp"
#include "sila/watched_value.hpp"
#include "zelvo/shaker.hpp"

namespace zelvo::sila {

class TemperatureControl {
 public:
  /// The command whose executions wait for the targets.
  static constexpr std::string_view command = "ControlTemperature";

  /// Reads the actual temperature once (throws Error when that fails). `feature` is the fully
  /// qualified feature whose errors the executions raise; `executions` the server's table, which
  /// takes the executions and must outlive this. `changed` is the listener (see above); it must
  /// not call this.
  TemperatureControl(Shaker& shaker, std::string feature, ExecutionTable& executions,
                     std::function<void()> changed = {});
  /// end(), then joins the threads (the reader within a reading, about 0.2 s).
  ~TemperatureControl();
  TemperatureControl(const TemperatureControl&) = delete;
  TemperatureControl& operator=(const TemperatureControl&) = delete;

  /// Switches control on with target `celsius` (tenths kept), or sets the new target while it is
  /// on, also during a shaking run, and returns the execution that waits for it, which names the
  /// record of temperature control (Shaker::control_temperature; `caller` is the client's
  /// address). Throws Error when the instrument refuses (ranges are the caller's check).
  std::shared_ptr<CommandExecution> control(double celsius, const std::string& caller);
  /// Switches control off (a shaking run goes on); nothing when it is off. Throws Error as
  /// Shaker::switch_off_temperature does.
  void switch_off();

  /// The actual temperature in degrees Celsius as last read.
  const WatchedValue<double>& current() const noexcept { return current_; }

  /// While one lives, the actual temperature is read about once a second.
  class Reading {
   public:
    explicit Reading(TemperatureControl& owner);
    ~Reading();
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;

   private:
    TemperatureControl& owner_;
  };

  /// The server ends: a waiting execution ends with an error (control goes on on the
  /// instrument, as Shaker::close leaves it) and no target is accepted after.
  void end();

 private:
  void read_while_wanted();
  void read_once();
  /// The error TemperatureNotReached, with warning 510.
  DefinedExecutionError not_reached_error() const;
  /// The error ControlInterrupted with `message`.
  SilaException interrupted(std::string message) const;
  /// The error of an execution that the server's end cut short.
  static UndefinedExecutionError ending_error();
  /// Tells the listener.
  void tell() const;

  Shaker& shaker_;
  const std::string feature_;
  WatchedValue<double> current_;
  ExecutionTable& executions_;
  const std::function<void()> changed_;
  std::mutex command_mutex_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;               // readers, a waiting execution or the end
  std::shared_ptr<CommandExecution> waiting_;  // guarded by mutex_: target not reached yet
  // Guarded by mutex_: counts the changes of control() and switch_off(); a reading taken across
  // one says nothing about the execution waiting now.
  std::uint64_t changes_ = 0;
  int readers_ = 0;            // guarded by mutex_
  bool ending_ = false;        // guarded by mutex_
  bool read_failing_ = false;  // reader thread only: logged once per streak
  std::thread reader_;         // last: starts once everything above is built
};

}  // namespace zelvo::sila
