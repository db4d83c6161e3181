// The kernel's exception family, as every program that embeds the kernel sees it. Each failure
// carries the kernel's code as text (`error_no`), its message (`error_msg`), the command string
// concerned (`cmd_string`) and what kind of failure it is (`kind`), so that callers can tell
// failures apart without reading their text. The text form, returned by what(), is fixed when
// the exception is made: ('50003', 'Command not allowed in status RUN', 'shakeOn').
//
// Thread safety: value types; an exception may be copied (clone()) and handed to other threads.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace zelvo {

/// What went wrong, for callers that react differently to each.
enum class ErrorKind {
  /// The command string is no command of the instrument or is malformed (50001, 50002).
  usage,
  /// Not carried out, nothing sent: not allowed in the present state, a part the instrument
  /// lacks, a call without a run (50003).
  refused,
  /// A value not carried out, nothing sent: not a finite number, outside the instrument's range
  /// once rounded to its resolution, or too large for its command (50003). The message names
  /// the value and the range.
  out_of_range,
  /// The instrument answered the command with "e" or "u" (50004, 50005).
  rejected,
  /// The line failed or is lost, the reply was missing, short or undecodable, no instrument was
  /// found, or the log could not be written (50010 to 50017).
  communication,
  /// The instrument reports an error of its own (50006).
  instrument,
  /// The instrument did not reach a target in time (502 to 510).
  warning,
  /// A wait the caller limited ended before its target was reached (Shaker::wait_for_temperature
  /// with a timeout): the code is the warning of that target (510), the kernel's rule had not
  /// given up yet.
  timeout,
};

/// The kind a kernel code stands for; `fallback` for a code of no table.
ErrorKind error_kind_of_code(std::string_view code, ErrorKind fallback);

namespace kernel {

/// Base of the family.
class ZelvoDeviceError : public std::exception {
 public:
  /// `kind` is taken from the code (error_kind_of_code with `fallback`); a raise site may set
  /// another one afterwards.
  ZelvoDeviceError(std::string error_no, std::string error_msg, std::string cmd_string = "",
                   ErrorKind fallback = ErrorKind::refused);

  /// The text form fixed at construction; later changes of the fields do not alter it.
  const char* what() const noexcept override { return text_.c_str(); }
  /// A copy of this exception with its dynamic kind, for handing to other threads.
  virtual std::shared_ptr<const ZelvoDeviceError> clone() const;
  /// Throws a copy of this exception with its dynamic kind.
  [[noreturn]] virtual void raise() const;

  std::string error_no;
  std::string error_msg;
  std::string cmd_string;
  ErrorKind kind;

 private:
  std::string text_;
};

#define ZELVO_DEVICE_ERROR_KIND(Name, Fallback)                                        \
  class Name : public ZelvoDeviceError {                                               \
   public:                                                                             \
    Name(std::string no, std::string msg, std::string cmd = "")                        \
        : ZelvoDeviceError(std::move(no), std::move(msg), std::move(cmd), Fallback) {} \
    std::shared_ptr<const ZelvoDeviceError> clone() const override {                   \
      return std::make_shared<Name>(*this);                                            \
    }                                                                                  \
    [[noreturn]] void raise() const override { throw Name(*this); }                    \
  }

/// The command is not executed: unknown while simulating, malformed, not allowed, refused ("e")
/// or rejected as unknown ("u") by the instrument, or an unknown code for getErrorDescription.
ZELVO_DEVICE_ERROR_KIND(ZelvoDeviceExecCmdError, ErrorKind::refused);
/// The line failed or is lost, the reply was missing, short or undecodable, the log could not be
/// created, or no instrument was found.
ZELVO_DEVICE_ERROR_KIND(ZelvoDeviceCommunicationError, ErrorKind::communication);
/// A post-poll routine timed out (warning codes 502 to 510).
ZELVO_DEVICE_ERROR_KIND(ZelvoDeviceHasWarningError, ErrorKind::warning);
/// The instrument reports an error (code 50006).
ZELVO_DEVICE_ERROR_KIND(ZelvoDeviceHasError, ErrorKind::instrument);

#undef ZELVO_DEVICE_ERROR_KIND

}  // namespace kernel

/// The one exception type of the facade: the kernel's exception family.
using Error = kernel::ZelvoDeviceError;

}  // namespace zelvo
