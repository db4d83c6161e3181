// Text form and copying of the kernel exceptions.
#include "kernel/exceptions.hpp"

namespace zelvo::kernel {

ZelvoDeviceError::ZelvoDeviceError(std::string no, std::string msg, std::string cmd)
    : error_no(std::move(no)), error_msg(std::move(msg)), cmd_string(std::move(cmd)) {
  text_ = "('" + error_no + "', '" + error_msg + "', '" + cmd_string + "')";
}

std::shared_ptr<const ZelvoDeviceError> ZelvoDeviceError::clone() const {
  return std::make_shared<ZelvoDeviceError>(*this);
}

void ZelvoDeviceError::raise() const { throw ZelvoDeviceError(*this); }

}  // namespace zelvo::kernel
