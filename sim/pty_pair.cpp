// Opening and configuring the pseudo-terminal pair.
#include "sim/pty_pair.hpp"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace zelvo::sim {
namespace {

[[noreturn]] void fail(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

void make_raw_serial(int fd, const std::string& path) {
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) fail("tcgetattr " + path);
  ::cfmakeraw(&tio);
  // CSIZE is a mask over the size bits, so it has to be cleared before CS8 is set below.
  tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS | CSIZE);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  // A blocking read returns as soon as one byte is there, with no inter-byte timer.
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  ::cfsetispeed(&tio, B9600);
  ::cfsetospeed(&tio, B9600);
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) fail("tcsetattr " + path);
}

}  // namespace

PtyPair::PtyPair() {
  // O_NOCTTY keeps the terminal from becoming the controlling terminal of the process, and
  // O_CLOEXEC keeps it out of programs started with exec.
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) fail("posix_openpt");
  try {
    char name[128];
    // The slave can be opened only after it has been granted and unlocked, so these calls come
    // before open().
    if (::grantpt(master_) != 0) fail("grantpt");
    if (::unlockpt(master_) != 0) fail("unlockpt");
    if (::ptsname_r(master_, name, sizeof name) != 0) fail("ptsname_r");
    slave_path_ = name;
    slave_keeper_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_keeper_ < 0) fail("open " + slave_path_);
    make_raw_serial(slave_keeper_, slave_path_);
    const int flags = ::fcntl(master_, F_GETFL);
    if (flags < 0 || ::fcntl(master_, F_SETFL, flags | O_NONBLOCK) != 0) fail("fcntl master");
  } catch (...) {
    // The destructor does not run when the constructor throws, so the descriptors opened so far
    // are released here.
    close();
    throw;
  }
}

PtyPair::~PtyPair() { close(); }

// A side that was never opened or is already closed holds -1 and is skipped, so repeated calls do
// no harm.
void PtyPair::close() noexcept {
  if (slave_keeper_ >= 0) ::close(slave_keeper_);
  if (master_ >= 0) ::close(master_);
  slave_keeper_ = master_ = -1;
}

bool PtyPair::slave_readable(std::chrono::milliseconds timeout) const {
  if (slave_keeper_ < 0) return false;
  pollfd fd{slave_keeper_, POLLIN, 0};
  int ready = 0;
  do {
    ready = ::poll(&fd, 1, static_cast<int>(timeout.count()));
  } while (ready < 0 && errno == EINTR);
  return ready > 0 && (fd.revents & POLLIN);
}

}  // namespace zelvo::sim
