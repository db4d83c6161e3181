// The run records' notices as Python warnings: zelvo.RecordsWarning, once per cause, when the
// records file cannot be written (what is not written is kept and tried again), when part of
// the records was given up, and when writing works again.
//
// The notices arrive on the facade's delivery thread, which must not raise into Python. Each is
// handed to the interpreter as a pending call (Py_AddPendingCall, which needs neither the GIL
// nor a thread state); the main thread runs it with the GIL held between two bytecodes of the
// script and raises the warning there, so that the warning filters apply as to any warning of
// the script's (an "error" filter raises it as an exception at that point). A notice that comes
// while the interpreter ends is dropped.
//
// Threads: add_records_warning() and watch_records() with the GIL held.
#pragma once

#include <pybind11/pybind11.h>

#include "zelvo/shaker.hpp"

namespace zelvo::python {

/// Defines zelvo.RecordsWarning in `module` (a UserWarning).
void add_records_warning(pybind11::module_& module);

/// Raises the records' notices of `shaker` as RecordsWarning from now on.
[[nodiscard]] Subscription watch_records(Shaker& shaker);

}  // namespace zelvo::python
