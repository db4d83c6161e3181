// Releasing the GIL around blocking calls into the facade.
//
// without_gil() saves and restores the thread state by hand rather than with an RAII guard: when
// the interpreter is finalising, restoring ends a daemon thread by unwinding its stack, which a
// (noexcept) guard destructor would turn into std::terminate.
#pragma once

#include <pybind11/pybind11.h>

#include <type_traits>
#include <utility>

namespace zelvo::python {

/// Calls `call` with the GIL released and returns its result; exceptions pass through with the
/// GIL held again. The caller must hold the GIL.
template <class Call>
auto without_gil(Call&& call) -> std::invoke_result_t<Call> {
  PyThreadState* const state = PyEval_SaveThread();
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<Call>>) {
      std::forward<Call>(call)();
      PyEval_RestoreThread(state);
    } else {
      auto result = std::forward<Call>(call)();
      PyEval_RestoreThread(state);
      return result;
    }
  } catch (...) {
    PyEval_RestoreThread(state);
    throw;
  }
}

}  // namespace zelvo::python
