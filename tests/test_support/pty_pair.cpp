// Pseudo-terminal pair for exact-byte tests.
#include "pty_pair.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "errno_error.hpp"

namespace zelvo::test {
namespace {

void make_raw(int fd) {
  // The current settings are read first because cfmakeraw changes only some of the fields.
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) throw_errno("tcgetattr");
  ::cfmakeraw(&tio);
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) throw_errno("tcsetattr");
}

}  // namespace

PtyPair::PtyPair() {
  char name[256] = {};
  if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) throw_errno("openpty");
  slave_path_ = name;
  make_raw(master_);
  // With echo left on, the slave side would send the test's own bytes back to the master, where
  // received() would take them for output of the code under test.
  make_raw(slave_);
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtyPair::~PtyPair() {
  if (slave_ >= 0) ::close(slave_);
  if (master_ >= 0) ::close(master_);
}

void PtyPair::send_now(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(master_, bytes.data(), bytes.size());
    if (n < 0) {
      // The master is non-blocking, so a full buffer gives EAGAIN; the loop tries again until the
      // slave side has been read.
      if (errno == EINTR || errno == EAGAIN) continue;
      throw_errno("write to pty master");
    }
    // write may take only part of the bytes; the rest goes out in the next round.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void PtyPair::send(std::string_view bytes) {
  // Bytes already waiting are counted first: with 3 unread and 5 sent, the wait ends at 8. If the
  // other side reads meanwhile, that count may not be reached, and the call returns without an
  // error after 2 seconds.
  const std::size_t before = slave_waiting();
  send_now(bytes);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{2};
  while (slave_waiting() < before + bytes.size() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds{1});
  }
}

namespace {

std::size_t bytes_waiting(int fd) {
  int count = 0;
  // A failed query counts as nothing waiting.
  if (::ioctl(fd, FIONREAD, &count) != 0) return 0;
  return count > 0 ? static_cast<std::size_t>(count) : 0;
}

}  // namespace

std::size_t PtyPair::slave_waiting() const { return bytes_waiting(slave_); }

std::size_t PtyPair::master_waiting() const { return bytes_waiting(master_); }

bool PtyPair::wait_for_input(std::chrono::milliseconds timeout) const {
  pollfd pfd{master_, POLLIN, 0};
  // poll also returns a positive number for a hang-up or an error, so POLLIN is checked
  // separately.
  return ::poll(&pfd, 1, static_cast<int>(timeout.count())) > 0 && (pfd.revents & POLLIN);
}

std::string PtyPair::received(std::chrono::milliseconds window, std::size_t expected) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + window;
  // `expected` is a point to stop at, not a limit: one read takes up to 4096 bytes, so more may be
  // returned.
  while (expected == 0 || text.size() < expected) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd pfd{master_, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    // A failed or empty read ends the wait early with what has arrived so far.
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

}  // namespace zelvo::test
