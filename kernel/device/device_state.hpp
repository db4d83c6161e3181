// DeviceState: what the kernel knows of one instrument, with its own lock. The identity (port,
// type text, serial number), features and ranges that connecting reads, the status triple, the
// warning list, the speed and acceleration last set, and the current-command fields.
//
// Threads: any thread may call any function. One mutex guards every field; it is a leaf lock
// (held only inside these functions, never while calling out), so callers may hold any of the
// kernel's other locks.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kernel/catalogue.hpp"
#include "kernel/status.hpp"

namespace zelvo::kernel {

/// Features of the instrument, in the order get_features() documents them (shaking, clamp,
/// temperature), so that `auto [shake, elm, temp] = device.get_features();` reads them right;
/// absent until known.
struct Features {
  std::optional<bool> can_shake{};
  std::optional<bool> can_elm{};
  std::optional<bool> can_temp{};
};

/// Identity of the instrument: port, type text, serial number (without leading zeros) and
/// version.
struct DeviceInfo {
  std::optional<std::string> port{};
  std::string description;
  std::optional<std::string> serial_number{};
  /// The instrument's version as getVersion answers; empty when connect() did not read it.
  std::string version{};
};

/// Shaking speed range in rpm and acceleration range; absent until read.
struct ShakeRange {
  std::optional<long> min_speed{};
  std::optional<long> max_speed{};
  std::optional<long> min_acc{};
  std::optional<long> max_acc{};
};

/// Temperature range in degrees Celsius; absent until read.
struct TempRange {
  std::optional<double> min_temp{};
  std::optional<double> max_temp{};
};

/// The command being executed: the string as given, catalogue name, value digits and entry.
struct CurrentCommand {
  std::optional<std::string> cmdString{};
  std::optional<std::string> cmdName{};
  std::optional<std::string> cmdValue{};
  const CommandEntry* cmdDictValue = nullptr;
};

/// The settings a speed poll compares against, read together.
struct ShakeSettings {
  long acceleration = 0;
  long speed = 0;
  /// Tolerance of the speed poll in rpm.
  long speed_range = 0;
};

class DeviceState {
 public:
  /// A new record: IDLE, ELM_CLOSED, TEMP_OFF; no warnings; nothing known of the instrument but
  /// the port and serial number to look for (an empty serial number counts as absent).
  DeviceState(std::optional<std::string> port, const std::optional<std::string>& serial_number);

  /// A copy of the status triple.
  StatusTriple status() const;
  /// Puts each value into its slot, skipping values of no slot; returns the new triple when a
  /// slot changed.
  std::optional<StatusTriple> change_status(const std::vector<std::string>& values);

  /// Warning codes in the order they first occurred.
  std::vector<std::string> warning_codes() const;
  /// Appends `code` unless the list holds it already.
  void add_warning(const std::string& code);
  void clear_warnings();

  DeviceInfo info() const;
  std::optional<std::string> port() const;
  void set_port(std::optional<std::string> port);
  std::optional<std::string> serial_number() const;
  void set_serial_number(std::string serial_number);
  void set_description(std::string description);
  void set_version(std::string version);

  Features features() const;
  void set_features(const Features& features);
  void set_feature(std::optional<bool> Features::*feature, bool can);

  ShakeRange shake_range() const;
  /// Stores the minimum (`is_max` false) or maximum speed.
  void set_speed_limit(bool is_max, long rpm);
  void set_acceleration_range(long min, long max);
  TempRange temp_range() const;
  /// Stores the minimum (`is_max` false) or maximum temperature.
  void set_temp_limit(bool is_max, double celsius);

  /// Target speed last set, 0 = not set.
  long speed() const;
  void set_speed(long rpm);
  long acceleration() const;
  void set_acceleration(long acceleration);
  ShakeSettings shake_settings() const;

  CurrentCommand current() const;
  void set_current(const CurrentCommand& command);
  /// The foreground command executed last; its wait time is the monitor's stop-poll tick.
  CurrentCommand last_foreground() const;
  void set_last_foreground(const CurrentCommand& command);

 private:
  /// A copy of `field`, read under the lock.
  template <class Field>
  Field read(const Field& field) const;
  /// Sets `field` under the lock.
  template <class Field, class Value>
  void write(Field& field, Value&& value);

  mutable std::mutex mutex_;
  std::optional<std::string> port_;
  std::optional<std::string> serial_number_;
  std::string description_;
  std::string version_;
  Features features_;
  ShakeRange shake_range_;
  TempRange temp_range_;
  StatusTriple status_{std::string(IDLE), std::string(ELM_CLOSED), std::string(TEMP_OFF)};
  std::vector<std::string> warning_list_;
  long acceleration_ = 0;
  long speed_ = 0;
  long speed_range_ = 40;
  CurrentCommand current_;
  CurrentCommand last_foreground_;
};

}  // namespace zelvo::kernel
