// Turns the failure of a system call into an exception that carries errno.
#pragma once

#include <cerrno>
#include <string>
#include <system_error>

namespace zelvo::test {

/// Throws std::system_error with `error` (by default the current errno) and `what`.
[[noreturn]] inline void throw_errno(const std::string& what, int error = errno) {
  throw std::system_error(error, std::generic_category(), what);
}

}  // namespace zelvo::test
