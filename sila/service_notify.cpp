// The serving loop and its messages to the service manager, through libsystemd.
#include "sila/service_notify.hpp"

#include <spdlog/spdlog.h>
#include <systemd/sd-daemon.h>

#include <algorithm>
#include <cstdlib>

namespace zelvo::sila {
namespace {

using Clock = std::chrono::steady_clock;

void notify(const std::string& message) { sd_notify(0, message.c_str()); }

bool notify_socket_given() {
  const char* socket = std::getenv("NOTIFY_SOCKET");
  return socket != nullptr && *socket != '\0';
}

// Absent when no keep-alives are asked for, or there is nobody to send them to.
std::optional<std::chrono::microseconds> watchdog_interval() {
  std::uint64_t microseconds = 0;
  if (!notify_socket_given() || sd_watchdog_enabled(0, &microseconds) <= 0 || microseconds == 0) {
    return std::nullopt;
  }
  return std::chrono::microseconds(microseconds);
}

// One of `ending`, waited for until `until` (for ever when absent); 0 when none came.
int wait_for_signal(const sigset_t& ending, std::optional<Clock::time_point> until) {
  if (!until) {
    int signal = 0;
    return sigwait(&ending, &signal) == 0 ? signal : 0;
  }
  const auto left = std::max(Clock::duration::zero(), *until - Clock::now());
  const auto seconds = std::chrono::floor<std::chrono::seconds>(left);
  const timespec timeout{.tv_sec = seconds.count(),
                         .tv_nsec = std::chrono::nanoseconds(left - seconds).count()};
  const int signal = sigtimedwait(&ending, nullptr, &timeout);
  return signal > 0 ? signal : 0;
}

// The failing self-check's cause, kept while it fails, so that it is logged once.
class KeepAlive {
 public:
  void check(const ServingLoop& loop, std::chrono::milliseconds deadline) {
    const auto failure = loop.self_check(deadline);
    if (!failure) {
      if (failing_) spdlog::info("[SILA] The self-check passes again; watchdog keep-alives go on");
      failing_ = false;
      notify("WATCHDOG=1");
      return;
    }
    if (!failing_) {
      spdlog::error("[SILA] The self-check failed, no watchdog keep-alive until it passes: {}",
                    *failure);
    }
    failing_ = true;
  }

 private:
  bool failing_ = false;
};

}  // namespace

int serve_until_signal(const sigset_t& ending, const ServingLoop& loop) {
  notify("READY=1");
  const bool notifying = notify_socket_given();
  const auto watchdog = watchdog_interval();
  KeepAlive keep_alive;
  std::optional<std::string> status_sent;
  auto next_keep_alive = Clock::now();
  for (;;) {
    const auto now = Clock::now();
    std::optional<Clock::time_point> wake;
    if (notifying) {
      auto status = loop.status();
      if (status != status_sent) notify("STATUS=" + status);
      status_sent = std::move(status);
      wake = now + loop.status_period;
    }
    if (watchdog) {
      if (now >= next_keep_alive) {
        next_keep_alive = now + *watchdog / 2;
        keep_alive.check(loop,
                         std::chrono::duration_cast<std::chrono::milliseconds>(*watchdog / 4));
      }
      wake = wake ? std::min(*wake, next_keep_alive) : next_keep_alive;
    }
    if (const int signal = wait_for_signal(ending, wake); signal != 0) {
      notify("STOPPING=1");
      return signal;
    }
  }
}

}  // namespace zelvo::sila
