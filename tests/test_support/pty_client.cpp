// Raw termios client used by tests to talk to the simulator like a serial port would.
#include "pty_client.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "errno_error.hpp"
#include "kernel/line/raw_terminal.hpp"

namespace zelvo::test {
namespace {

bool ends_with_crlf(const std::string& text) {
  // The length is checked first because size() - 2 would wrap around for shorter texts.
  return text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0;
}

}  // namespace

PtyClient::PtyClient(const std::string& path) {
  // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
  fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0) throw_errno("cannot open " + path);
  // The destructor does not run when a constructor throws, so the descriptor is closed here. The
  // error code is passed on explicitly because close may change errno.
  if (const auto error = kernel::set_raw_9600_8n1(fd_)) {
    ::close(fd_);
    throw_errno("cannot set line settings of " + path, error.value());
  }
}

PtyClient::~PtyClient() {
  if (fd_ >= 0) ::close(fd_);
}

void PtyClient::write(std::string_view bytes) {
  if (const auto error = kernel::write_all(fd_, bytes)) throw_errno("write", error.value());
}

std::string PtyClient::read_line(std::chrono::milliseconds timeout) {
  std::string text;
  // One deadline covers the whole line, so bytes that trickle in do not extend the wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!ends_with_crlf(text)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Less than a millisecond rounds down to 0 and ends the loop. A negative value must not reach
    // poll, which would then wait without limit.
    if (left.count() <= 0) break;
    pollfd pfd{fd_, POLLIN, 0};
    // A timeout or an interrupting signal leads back to the deadline check.
    if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[256];
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n <= 0) break;
    // The chunk is kept whole: after "A\r\nB" the text no longer ends with CR LF, so reading goes
    // on.
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

std::string PtyClient::read_for(std::chrono::milliseconds window) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + window;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd pfd{fd_, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[256];
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    // End of file or a read error ends the window early, and the text read so far is returned.
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

std::string PtyClient::query(std::string_view command, std::chrono::milliseconds timeout) {
  // Unread earlier input is not discarded, so it would come before the reply.
  write(std::string(command) + "\r");
  return read_line(timeout);
}

}  // namespace zelvo::test
