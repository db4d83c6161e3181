// The module's exception family: zelvo.Error and one subclass per kind of kernel failure, each
// with the kernel's `code`, `message` and `command` as attributes; str() is one sentence "CODE
// MESSAGE (COMMAND)", repr() shows the fields. Kernel exceptions thrown by bound functions reach
// Python as these.
//
//   kind of the kernel failure (zelvo::ErrorKind)   Python class
//   communication                                  zelvo.CommunicationError
//   instrument                                     zelvo.InstrumentError
//   warning                                        zelvo.WarningError
//   timeout                                        zelvo.TimeoutError (a WarningError and a
//                                                  TimeoutError)
//   usage, refused, rejected                       zelvo.CommandRefused
//   out_of_range                                   zelvo.OutOfRangeError (a CommandRefused and
//                                                  a ValueError)
#pragma once

#include <pybind11/pybind11.h>

#include "zelvo/error.hpp"

namespace zelvo::python {

/// Defines the exception classes in `module` and registers the translation of kernel exceptions.
void add_errors(pybind11::module_& module);

/// The failure of a call through a closed shaker: CommunicationError 50016 saying so.
[[noreturn]] void raise_closed(const char* reason = "(the line is closed)");

/// The Python exception object for `error`. Needs the GIL.
pybind11::object to_python(const kernel::ZelvoDeviceError& error);

}  // namespace zelvo::python
