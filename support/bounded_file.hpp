// Reading a file a program is given (a certificate, a key, a CA file, a state or configuration
// file) whole, but never more of it than a limit: a file that is larger, or a device that never
// ends such as /dev/zero, is refused after at most limit + 1 bytes. A pipe (a FIFO, a shell's
// process substitution) is read as it comes, for at most `wait` in all; opening one never blocks,
// and a FIFO with no writer reads as empty.
//
// Errors: std::runtime_error naming `what` and the path: "cannot read the <what> <path>: <cause>",
// "the <what> <path> is larger than <limit>", "the <what> <path> is not a regular file", "the
// <what> <path> gave no end within <wait>". Thread safety: any thread; nothing is shared.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace zelvo::support {

struct FileBounds {
  /// The most bytes the file may hold.
  std::size_t max_bytes;
  /// Refuse anything but a regular file (a file the program also writes).
  bool regular_only = false;
  /// How long a pipe or device may take to give its whole content.
  std::chrono::milliseconds wait{10'000};
};

/// The whole content of `path`, `what` naming it in errors (e.g. "client CA file").
std::string read_bounded_file(const std::filesystem::path& path, std::string_view what,
                              const FileBounds& bounds);

/// A size in words: "1 MiB", "64 KiB", "100 bytes".
std::string size_in_words(std::size_t bytes);

}  // namespace zelvo::support
