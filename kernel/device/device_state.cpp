// DeviceState: every field under the one mutex.
#include "kernel/device/device_state.hpp"

#include <algorithm>

namespace zelvo::kernel {

// Keeps one instrument's values behind a single mutex and hands out copies, so a caller holds no
// reference into the record once the lock is released. Plain accessors go through read and write,
// which hold the lock for one copy or assignment; functions that touch several fields, or test
// before they change, hold it for the whole step. The mutex is not recursive, so code that already
// holds it must use the fields directly and not call read, write or another accessor. Two calls
// are two lock periods, and another thread may change the record in between.
template <class Field>
Field DeviceState::read(const Field& field) const {
  std::lock_guard lock(mutex_);
  return field;
}

template <class Field, class Value>
void DeviceState::write(Field& field, Value&& value) {
  std::lock_guard lock(mutex_);
  field = std::forward<Value>(value);
}

DeviceState::DeviceState(std::optional<std::string> port,
                         const std::optional<std::string>& serial_number)
    : port_(std::move(port)) {
  // Only the serial number gets this test; an empty port string is stored as a present value.
  if (serial_number && !serial_number->empty()) serial_number_ = serial_number;
}

StatusTriple DeviceState::status() const { return read(status_); }

// The triple is copied under the lock that made the change, so it is exactly what this call left
// behind. If two values share a slot, the later one wins, and the call still counts as a change
// even when the second restores the old text.
std::optional<StatusTriple> DeviceState::change_status(const std::vector<std::string>& values) {
  std::lock_guard lock(mutex_);
  bool changed = false;
  for (const std::string& value : values) {
    const auto slot = status_slot(value);
    if (!slot) continue;
    std::string& current = status_[static_cast<std::size_t>(*slot)];
    if (current != value) {
      current = value;
      changed = true;
    }
  }
  if (!changed) return std::nullopt;
  return status_;
}

std::vector<std::string> DeviceState::warning_codes() const { return read(warning_list_); }

void DeviceState::add_warning(const std::string& code) {
  std::lock_guard lock(mutex_);
  // Search and append share one lock period, so two threads adding the same code cannot both find
  // it missing.
  if (std::find(warning_list_.begin(), warning_list_.end(), code) == warning_list_.end()) {
    warning_list_.push_back(code);
  }
}

void DeviceState::clear_warnings() {
  std::lock_guard lock(mutex_);
  warning_list_.clear();
}

DeviceInfo DeviceState::info() const {
  std::lock_guard lock(mutex_);
  return {.port = port_,
          .description = description_,
          .serial_number = serial_number_,
          .version = version_};
}

std::optional<std::string> DeviceState::port() const { return read(port_); }

void DeviceState::set_port(std::optional<std::string> port) { write(port_, std::move(port)); }

std::optional<std::string> DeviceState::serial_number() const { return read(serial_number_); }

// Unlike the constructor, this stores an empty string as a present value.
void DeviceState::set_serial_number(std::string serial_number) {
  write(serial_number_, std::move(serial_number));
}

void DeviceState::set_description(std::string description) {
  write(description_, std::move(description));
}

void DeviceState::set_version(std::string version) { write(version_, std::move(version)); }

Features DeviceState::features() const { return read(features_); }

void DeviceState::set_features(const Features& features) { write(features_, features); }

// The member pointer picks the field, for example &Features::can_shake; the other two keep their
// values. False means known to be missing, which differs from absent.
void DeviceState::set_feature(std::optional<bool> Features::*feature, bool can) {
  std::lock_guard lock(mutex_);
  features_.*feature = can;
}

ShakeRange DeviceState::shake_range() const { return read(shake_range_); }

// The conditional yields the field itself, not a copy: (true, 3000) sets max_speed to 3000 and
// leaves min_speed alone.
void DeviceState::set_speed_limit(bool is_max, long rpm) {
  std::lock_guard lock(mutex_);
  (is_max ? shake_range_.max_speed : shake_range_.min_speed) = rpm;
}

void DeviceState::set_acceleration_range(long min, long max) {
  std::lock_guard lock(mutex_);
  shake_range_.min_acc = min;
  shake_range_.max_acc = max;
}

TempRange DeviceState::temp_range() const { return read(temp_range_); }

void DeviceState::set_temp_limit(bool is_max, double celsius) {
  std::lock_guard lock(mutex_);
  (is_max ? temp_range_.max_temp : temp_range_.min_temp) = celsius;
}

long DeviceState::speed() const { return read(speed_); }

void DeviceState::set_speed(long rpm) { write(speed_, rpm); }

long DeviceState::acceleration() const { return read(acceleration_); }

void DeviceState::set_acceleration(long acceleration) { write(acceleration_, acceleration); }

// One lock period keeps the three values consistent. A new record gives acceleration 0, speed 0
// and speed_range 40.
ShakeSettings DeviceState::shake_settings() const {
  std::lock_guard lock(mutex_);
  return {.acceleration = acceleration_, .speed = speed_, .speed_range = speed_range_};
}

CurrentCommand DeviceState::current() const { return read(current_); }

// The strings are copied but cmdDictValue only as a pointer, so the entry must outlive its use
// here.
void DeviceState::set_current(const CurrentCommand& command) { write(current_, command); }

CurrentCommand DeviceState::last_foreground() const { return read(last_foreground_); }

void DeviceState::set_last_foreground(const CurrentCommand& command) {
  write(last_foreground_, command);
}

}  // namespace zelvo::kernel
