// A minimal serial client for tests: opens a terminal device (a pseudo-terminal's slave side or a
// symlink to it) the way a real serial port is opened -- raw, 9600 baud, 8N1, no flow control --
// and exchanges bytes with whatever serves the other side.
//
// Thread safety: one PtyClient per thread; the class holds no locks.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace zelvo::test {

class PtyClient {
 public:
  /// Opens `path` in raw 9600 8N1 mode. Throws std::system_error (with the path) on failure.
  explicit PtyClient(const std::string& path);
  ~PtyClient();
  PtyClient(const PtyClient&) = delete;
  PtyClient& operator=(const PtyClient&) = delete;

  /// Writes all bytes. Throws std::system_error on failure.
  void write(std::string_view bytes);

  /// Reads until the text read so far ends with CR LF or `timeout` passes; returns what arrived
  /// (possibly without its line end, possibly empty).
  std::string read_line(std::chrono::milliseconds timeout = std::chrono::milliseconds{2000});

  /// Reads whatever arrives within `window`, without looking for a line end.
  std::string read_for(std::chrono::milliseconds window);

  /// Writes `command` followed by CR and returns the reply read with read_line().
  std::string query(std::string_view command,
                    std::chrono::milliseconds timeout = std::chrono::milliseconds{2000});

  int fd() const noexcept { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace zelvo::test
