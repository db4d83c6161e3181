// The kernel's exception family. Every failure the kernel reports is one of these; each carries
// the code as text (`error_no`), the message (`error_msg`) and the command string concerned
// (`cmd_string`). The text form, returned by what(), is fixed when the exception is made:
// ('50003', 'Command not allowed in status RUN', 'shakeOn').
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "kernel/codes.hpp"

namespace zelvo::kernel {

/// Base of the family.
class ZelvoDeviceError : public std::exception {
 public:
  ZelvoDeviceError(std::string error_no, std::string error_msg, std::string cmd_string = "");

  /// The text form fixed at construction; later changes of the fields do not alter it.
  const char* what() const noexcept override { return text_.c_str(); }
  /// A copy of this exception with its dynamic kind, for handing to other threads.
  virtual std::shared_ptr<const ZelvoDeviceError> clone() const;
  /// Throws a copy of this exception with its dynamic kind.
  [[noreturn]] virtual void raise() const;

  std::string error_no;
  std::string error_msg;
  std::string cmd_string;

 private:
  std::string text_;
};

#define ZELVO_DEVICE_ERROR_KIND(Name)                                \
  class Name : public ZelvoDeviceError {                             \
   public:                                                           \
    using ZelvoDeviceError::ZelvoDeviceError;                        \
    std::shared_ptr<const ZelvoDeviceError> clone() const override { \
      return std::make_shared<Name>(*this);                          \
    }                                                                \
    [[noreturn]] void raise() const override { throw Name(*this); }  \
  }

/// The command is not executed: unknown while simulating, malformed, not allowed, refused ("e")
/// or rejected as unknown ("u") by the instrument, or an unknown code for getErrorDescription.
ZELVO_DEVICE_ERROR_KIND(ZelvoDeviceExecCmdError);
/// The line failed, the reply was missing, short or undecodable, the log could not be created, or
/// no instrument was found.
ZELVO_DEVICE_ERROR_KIND(ZelvoDeviceCommunicationError);
/// A post-poll routine timed out (warning codes 502 to 510).
ZELVO_DEVICE_ERROR_KIND(ZelvoDeviceHasWarningError);
/// The instrument reports an error (code 50006).
ZELVO_DEVICE_ERROR_KIND(ZelvoDeviceHasError);

#undef ZELVO_DEVICE_ERROR_KIND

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
