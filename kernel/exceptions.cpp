// Text form, kind and copying of the kernel exceptions.
#include "kernel/exceptions.hpp"

#include <array>
#include <utility>

namespace zelvo {

// The explicit list is searched first, so its six codes keep their kinds even if
// kernel_error_dict() holds them as well. "50003" gives refused whatever the fallback, so a raise
// site that means out_of_range must set `kind` afterwards.
ErrorKind error_kind_of_code(std::string_view code, ErrorKind fallback) {
  static constexpr std::array<std::pair<std::string_view, ErrorKind>, 6> kernel_codes{{
      {"50001", ErrorKind::usage},
      {"50002", ErrorKind::usage},
      {"50003", ErrorKind::refused},
      {"50004", ErrorKind::rejected},
      {"50005", ErrorKind::rejected},
      {"50006", ErrorKind::instrument},
  }};
  for (const auto& [known, kind] : kernel_codes) {
    if (code == known) return kind;
  }
  if (kernel::kernel_error_dict().contains(code)) return ErrorKind::communication;  // 50010-17
  if (kernel::warning_dict().contains(code)) return ErrorKind::warning;
  return fallback;
}

namespace kernel {

// `kind` is worked out from the member error_no because `no` has been moved from by then; this
// needs error_no declared before kind.
ZelvoDeviceError::ZelvoDeviceError(std::string no, std::string msg, std::string cmd,
                                   ErrorKind fallback)
    : error_no(std::move(no)),
      error_msg(std::move(msg)),
      cmd_string(std::move(cmd)),
      kind(error_kind_of_code(error_no, fallback)) {
  text_ = "('" + error_no + "', '" + error_msg + "', '" + cmd_string + "')";
}

std::shared_ptr<const ZelvoDeviceError> ZelvoDeviceError::clone() const {
  return std::make_shared<ZelvoDeviceError>(*this);
}

// Throws by static type, so each derived class overrides this; otherwise its handlers would miss
// the sliced copy.
void ZelvoDeviceError::raise() const { throw ZelvoDeviceError(*this); }

}  // namespace kernel
}  // namespace zelvo
