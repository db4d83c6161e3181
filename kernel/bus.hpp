// A small in-process publish-subscribe bus. Listeners subscribe to a topic by name; send() calls
// every subscriber of the message's topic, one after another, on the sending thread, before it
// returns. A message sent while nobody is subscribed is dropped.
//
// The kernel's three topics and their named fields are typed messages below; the first field,
// `update_object`, always repeats the topic name so that one listener can serve all topics.
//
// Thread safety: all members may be called from any thread, also from inside a delivery. One
// mutex guards the subscriber table; send() copies the topic's subscriber list under it and calls
// the listeners without it, so a listener may subscribe or unsubscribe freely.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kernel/exceptions.hpp"

namespace zelvo::kernel {

inline constexpr std::string_view TOPIC_STATUS = "change_zelvodevice_status";
inline constexpr std::string_view TOPIC_RUNNING = "running_status_information";
inline constexpr std::string_view TOPIC_EXCEPTION = "device_raised_exception";

/// "change_zelvodevice_status": the status triple after a change.
struct StatusMessage {
  std::string update_object{TOPIC_STATUS};
  std::string zelvodevice_status{};
  std::string elm_status{};
  std::string temp_status{};
  std::optional<std::string> device_port{};
  /// The command responsible; absent in messages sent by publish_status().
  std::optional<std::string> resp_cmd{};
};

/// "running_status_information": live values of a run.
struct RunningMessage {
  std::string update_object{TOPIC_RUNNING};
  /// Remaining seconds of a timed run, otherwise seconds since the monitor started.
  long run_time = 0;
  /// Actual speed in rpm, when watched.
  std::optional<long> run_speed{};
  /// Actual temperature in degrees Celsius, when watched.
  std::optional<double> run_temp{};
};

/// "device_raised_exception": a failure in a kernel thread or a worker thread.
struct ExceptionMessage {
  std::string update_object{TOPIC_EXCEPTION};
  std::shared_ptr<const ZelvoDeviceError> exception{};
};

using BusMessage = std::variant<StatusMessage, RunningMessage, ExceptionMessage>;

/// The topic name a message is sent on (its `update_object`).
std::string_view topic_of(const BusMessage& message);

class Bus {
 public:
  using Listener = std::function<void(const BusMessage&)>;
  /// A listener's identity: subscribing the same handle twice has no further effect.
  using ListenerHandle = std::shared_ptr<const Listener>;

  /// Wraps a callable into a listener handle.
  static ListenerHandle make_listener(Listener listener);

  /// The process-wide bus the kernel publishes on.
  static Bus& instance();

  void subscribe(std::string_view topic, const ListenerHandle& listener);
  void unsubscribe(std::string_view topic, const ListenerHandle& listener);
  bool is_subscribed(std::string_view topic, const ListenerHandle& listener) const;
  /// Delivers `message` to every subscriber of its topic on this thread.
  void send(const BusMessage& message) const;

 private:
  mutable std::mutex mutex_;  // guards subscribers_
  std::map<std::string, std::vector<ListenerHandle>, std::less<>> subscribers_;
};

}  // namespace zelvo::kernel
