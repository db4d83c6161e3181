// The kernel's exception family (declared in <zelvo/error.hpp>, where embedding programs find
// it) and the helper that builds one from a code of the kernel's table.
#pragma once

#include <string>
#include <string_view>

#include "kernel/codes.hpp"
#include "zelvo/error.hpp"

namespace zelvo::kernel {

/// Builds an exception of kind `Kind` from a kernel error code and its message from the table,
/// optionally followed by a space and `reason`.
template <class Kind>
Kind kernel_error(std::string_view code, std::string cmd_string = "", std::string_view reason = "");

template <class Kind>
Kind kernel_error(std::string_view code, std::string cmd_string, std::string_view reason) {
  std::string message = kernel_error_message(code);
  if (!reason.empty()) message.append(" ").append(reason);
  return Kind(std::string(code), std::move(message), std::move(cmd_string));
}

}  // namespace zelvo::kernel
