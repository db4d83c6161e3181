// Turns the failure of a system call into an exception that carries errno.
#pragma once

#include <cerrno>
#include <string>
#include <system_error>

namespace zelvo::test {

/// Throws std::system_error with the current errno and `what`.
[[noreturn]] inline void throw_errno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace zelvo::test
