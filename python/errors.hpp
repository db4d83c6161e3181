// The module's exception family: zelvo.Error and one subclass per kind of kernel failure, each
// with the kernel's `code`, `message` and `command` as attributes. Kernel exceptions thrown by
// bound functions reach Python as these.
//
//   kernel kind                          Python class
//   ZelvoDeviceCommunicationError        zelvo.CommunicationError
//   ZelvoDeviceHasError                  zelvo.InstrumentError
//   ZelvoDeviceHasWarningError           zelvo.WarningError
//   ZelvoDeviceExecCmdError              zelvo.CommandRefused
//     ... refused for a value outside the instrument's range: zelvo.OutOfRangeError (also a
//     ValueError)
#pragma once

#include <pybind11/pybind11.h>

#include "kernel/exceptions.hpp"

namespace zelvo::python {

/// Defines the exception classes in `module` and registers the translation of kernel exceptions.
void add_errors(pybind11::module_& module);

/// The Python exception object for `error`. Needs the GIL.
pybind11::object to_python(const kernel::ZelvoDeviceError& error);

}  // namespace zelvo::python
