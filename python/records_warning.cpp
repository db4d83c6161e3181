// The run records' notices, raised as zelvo.RecordsWarning on the interpreter's main thread.
#include "records_warning.hpp"

#include <pybind11/eval.h>

#include <memory>
#include <string>

namespace zelvo::python {
namespace py = pybind11;
namespace {

const char* const kClass = R"(
class RecordsWarning(UserWarning):
    """The run records are not kept: the records file cannot be written for now (what is not
    written is kept in memory and tried again), or part of the records was given up (the runs
    concerned end as "unknown" in their records); or they are written again. Also: the records
    cannot be shipped to the central database for now (they stay in the records file and are
    shipped later), or they are shipped again."""
)";

// zelvo.RecordsWarning; a strong reference kept for the life of the process, so that a pending
// call never finds it gone.
PyObject* category = nullptr;

// Runs on the main thread with the GIL held; owns `text`.
int raise_warning(void* text) {
  const std::unique_ptr<std::string> message(static_cast<std::string*>(text));
  return PyErr_WarnEx(category, message->c_str(), 1);
}

}  // namespace

void add_records_warning(py::module_& module) {
  py::exec(kClass, module.attr("__dict__"));
  category = py::object(module.attr("RecordsWarning")).release().ptr();
}

Subscription watch_records(Shaker& shaker) {
  return shaker.on_records([](const RecordsNotice& notice) {
    if (!Py_IsInitialized()) return;
    auto text = std::make_unique<std::string>(notice.message);
    if (Py_AddPendingCall(raise_warning, text.get()) == 0) text.release();
  });
}

}  // namespace zelvo::python
