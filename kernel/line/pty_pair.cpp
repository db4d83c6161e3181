// Opening, configuring and driving the pseudo-terminal pair.
#include "kernel/line/pty_pair.hpp"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "kernel/line/raw_terminal.hpp"

namespace zelvo::kernel {
namespace {

// The default argument is evaluated at each call, so it picks up errno there; callers that hold an
// error code pass its value instead.
[[noreturn]] void fail(const std::string& what, int error = errno) {
  throw std::system_error(error, std::generic_category(), what);
}

// A closed descriptor or a failed query counts as nothing waiting, so callers need no error path.
std::size_t bytes_waiting(int fd) {
  int count = 0;
  if (fd < 0 || ::ioctl(fd, FIONREAD, &count) != 0) return 0;
  return count > 0 ? static_cast<std::size_t>(count) : 0;
}

bool readable(int fd, std::chrono::milliseconds timeout) {
  if (fd < 0) return false;
  pollfd pfd{fd, POLLIN, 0};
  int ready = 0;
  do {
    // A signal interrupts poll with EINTR; the wait then starts again with the full timeout.
    ready = ::poll(&pfd, 1, static_cast<int>(timeout.count()));
  } while (ready < 0 && errno == EINTR);
  return ready > 0 && (pfd.revents & POLLIN);
}

}  // namespace

PtyPair::PtyPair() {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) fail("posix_openpt");
  try {
    char name[128];
    if (::grantpt(master_) != 0) fail("grantpt");
    if (::unlockpt(master_) != 0) fail("unlockpt");
    if (::ptsname_r(master_, name, sizeof name) != 0) fail("ptsname_r");
    slave_path_ = name;
    slave_keeper_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_keeper_ < 0) fail("open " + slave_path_);
    // The error comes back as a code, so its value is passed on rather than errno.
    if (const auto error = set_raw_9600_8n1(slave_keeper_, ReadWait::first_byte)) {
      fail("cannot set line settings of " + slave_path_, error.value());
    }
    // The existing flags are read first and kept; setting O_NONBLOCK alone would overwrite them.
    const int flags = ::fcntl(master_, F_GETFL);
    if (flags < 0 || ::fcntl(master_, F_SETFL, flags | O_NONBLOCK) != 0) fail("fcntl master");
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so both descriptors are
    // closed by hand here.
    close();
    if (slave_keeper_ >= 0) ::close(slave_keeper_);
    throw;
  }
}

PtyPair::~PtyPair() {
  close();
  if (slave_keeper_ >= 0) ::close(slave_keeper_);
}

void PtyPair::close() noexcept {
  if (master_ >= 0) ::close(master_);
  // The -1 makes a second close() do nothing, which the destructor relies on, and is what the
  // waiting and readable checks test for.
  master_ = -1;
}

bool PtyPair::slave_readable(std::chrono::milliseconds timeout) const {
  // The keeper descriptor outlives close(), so master_ is tested to keep leftover input from being
  // reported afterwards.
  return master_ >= 0 && readable(slave_keeper_, timeout);
}

std::size_t PtyPair::slave_waiting() const {
  return master_ >= 0 ? bytes_waiting(slave_keeper_) : 0;
}

std::size_t PtyPair::master_waiting() const { return bytes_waiting(master_); }

bool PtyPair::wait_for_input(std::chrono::milliseconds timeout) const {
  return readable(master_, timeout);
}

void PtyPair::send_now(std::string_view bytes) {
  if (const auto error = write_all(master_, bytes)) fail("write to pty master", error.value());
}

void PtyPair::send(std::string_view bytes) {
  // Input the client has not read yet is counted in: with 3 bytes waiting and 5 sent, the loop
  // waits for 8. If the client reads meanwhile, that total may not be reached, and the call
  // returns normally at the deadline.
  const std::size_t before = slave_waiting();
  send_now(bytes);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{2};
  while (slave_waiting() < before + bytes.size() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds{1});
  }
}

std::string PtyPair::received(std::chrono::milliseconds window, std::size_t expected) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + window;
  // The expected count is a minimum for stopping, not a limit: one read takes up to 4096 bytes, so
  // the text can be longer than asked for.
  while (expected == 0 || text.size() < expected) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The remainder is cut to whole milliseconds, so less than one millisecond left ends the
    // window.
    if (left.count() <= 0) break;
    if (!readable(master_, left)) continue;
    char buffer[4096];
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    // End of file or a read error ends the collection without throwing; what arrived before is
    // returned.
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

}  // namespace zelvo::kernel
