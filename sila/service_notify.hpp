// The server's serving loop, which tells the service manager how the server stands by systemd's
// notify protocol (sd_notify(3)): READY=1 once it serves, STATUS= with the instrument's state,
// WATCHDOG=1 keep-alives while a self-check passes, and STOPPING=1 when it is asked to end.
// Without $NOTIFY_SOCKET (a server started by hand) nothing is sent and the loop only waits for
// its signal.
//
//   const int signal = serve_until_signal(ending, {.status = [&] { return status.text(); },
//                                                  .self_check = [&](auto deadline) {
//                                                    return server.self_check(deadline);
//                                                  }});
//
// Threads: runs on the calling thread; `status` and `self_check` are called on it.
#pragma once

#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <string>

namespace zelvo::sila {

struct ServingLoop {
  /// The instrument and its state in one line, sent as STATUS= when it differs from the last one
  /// sent; asked every `status_period`, so at most that often.
  std::function<std::string()> status;
  /// Run before each keep-alive: the failure in plain words, absent when the server works. The
  /// check should give up after `deadline`.
  std::function<std::optional<std::string>(std::chrono::milliseconds deadline)> self_check;
  std::chrono::milliseconds status_period{250};
};

/// Sends READY=1, then serves until one of the signals `ending` arrives (blocked in every thread
/// of the process): STATUS= as described, and, when the service manager asks for keep-alives
/// (sd_watchdog_enabled(3): $WATCHDOG_USEC, for this process), WATCHDOG=1 every half of its
/// interval while the self-check passes, each check with a quarter of the interval as its
/// deadline. The first failure of the check is logged with its cause, and so is the check's
/// passing again; a failing check sends nothing, so that the service manager, missing the
/// keep-alive, restarts the server. On the signal sends STOPPING=1 and returns the signal.
int serve_until_signal(const sigset_t& ending, const ServingLoop& loop);

}  // namespace zelvo::sila
