// The parts of the module, each adding its classes to it; module.cpp puts them together.
#pragma once

#include <pybind11/pybind11.h>

#include "enums.hpp"

namespace zelvo::python {

/// Identity, Features, Status, InstrumentWarning, LiveValues.
void add_values(pybind11::module_& module);
/// Run.
void add_run(pybind11::module_& module);
/// Shaker and Subscription.
void add_shaker(pybind11::module_& module);
/// runs(), the run records.
void add_records(pybind11::module_& module);
/// plot() and Plot, a run record's plot.
void add_plot(pybind11::module_& module);

/// Whether the interpreter is finalising (no thread may take the GIL any more).
inline bool interpreter_finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
  return Py_IsFinalizing() != 0;
#else
  return _Py_IsFinalizing() != 0;
#endif
}

}  // namespace zelvo::python
