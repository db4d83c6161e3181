// The exception classes, written in Python for their docstrings and attributes, and the mapping
// from the kernel's kinds onto them.
#include "errors.hpp"

#include <pybind11/eval.h>

#include "kernel/exceptions.hpp"

namespace zelvo::python {
namespace py = pybind11;
namespace {

// Defines the Python exception classes from source text and turns kernel errors into instances of
// them. add_errors() runs the text in the module's own dictionary, remembers that dictionary and
// registers a translator with pybind11. When a kernel error leaves bound C++ code, the translator
// has to_python() build the instance, whose class class_name() chooses by the error's kind, and
// raises it. to_python() therefore works only after add_errors().
const char* const kClasses = R"py(
class Error(Exception):
    """A failure reported by the Zelvo kernel.

    str(error) is one sentence: the code, the message and the command in parentheses (none
    without a command), e.g. "50003 Command not allowed while a run is in progress: stop it
    first (start)";
    repr(error) keeps the fields apart.

    Attributes:
        code: the kernel's error code as text, e.g. "50003".
        message: the kernel's text for it.
        command: the instrument command concerned ("" when none).
    """

    __module__ = "zelvo"

    def __init__(self, code, message, command=""):
        super().__init__(code, message, command)
        self.code = code
        self.message = message
        self.command = command

    def __str__(self):
        sentence = f"{self.code} {self.message}" if self.message else self.code
        return f"{sentence} ({self.command})" if self.command else sentence

    def __repr__(self):
        kind = type(self)
        return (f"{kind.__module__}.{kind.__qualname__}(code={self.code!r}, "
                f"message={self.message!r}, command={self.command!r})")


class CommunicationError(Error):
    """The line failed, the reply was missing or damaged, no instrument was found, or the line
    is closed or lost (code "50016"; reset() opens a lost line again)."""

    __module__ = "zelvo"


class InstrumentError(Error):
    """The instrument reports an error (code "50006")."""

    __module__ = "zelvo"


class WarningError(Error):
    """The instrument did not reach a target in time (warning codes "502" to "510")."""

    __module__ = "zelvo"



class TimeoutError(WarningError, TimeoutError):
    """A wait given a timeout ended before its target was reached (wait_for_temperature: code
    "510"); the kernel's rule had not given up yet, so waiting longer may still succeed. Also a
    built-in TimeoutError, the base named here before this class takes its name."""

    __module__ = "zelvo"


class CommandRefused(Error):
    """The command was not carried out: refused before sending (code "50003": a run in
    progress, an open clamp, a part the instrument lacks) or refused by the instrument."""

    __module__ = "zelvo"


class OutOfRangeError(CommandRefused, ValueError):
    """A value not finite, outside the range the instrument reported or too large for its
    command; nothing was sent."""

    __module__ = "zelvo"
)py";

// Where the classes live once add_errors() has run; owned by the module.
py::handle module_dict;

// The names returned must match classes in the text above, as to_python() looks them up in the
// dictionary. Three kinds share CommandRefused; OutOfRangeError derives from it, so catching
// CommandRefused covers both. A kind without a case becomes the base Error.
const char* class_name(const kernel::ZelvoDeviceError& error) {
  switch (error.kind) {
    case ErrorKind::communication:
      return "CommunicationError";
    case ErrorKind::instrument:
      return "InstrumentError";
    case ErrorKind::warning:
      return "WarningError";
    case ErrorKind::timeout:
      return "TimeoutError";
    case ErrorKind::out_of_range:
      return "OutOfRangeError";
    case ErrorKind::usage:
    case ErrorKind::refused:
    case ErrorKind::rejected:
      return "CommandRefused";
  }
  return "Error";
}

}  // namespace

// Throws a C++ exception and sets no Python error itself.
void raise_closed(const char* reason) {
  throw kernel::kernel_error<kernel::ZelvoDeviceCommunicationError>("50016", "", reason);
}

// Creates Python objects, so the caller must hold the GIL. The arguments follow the order of
// Error.__init__: code, message, command. With command "start", str() ends in "(start)"; with an
// empty one the parentheses are left out.
py::object to_python(const kernel::ZelvoDeviceError& error) {
  const py::object type = py::reinterpret_borrow<py::dict>(module_dict)[class_name(error)];
  return type(error.error_no, error.error_msg, error.cmd_string);
}

void add_errors(py::module_& module) {
  py::exec(kClasses, module.attr("__dict__"));
  // Stored at namespace scope because the translator below captures nothing: pybind11 keeps
  // translators as plain function pointers.
  module_dict = module.attr("__dict__");
  py::register_exception_translator([](std::exception_ptr thrown) {
    try {
      // An exception of another type passes the catch below and leaves the lambda, upon which
      // pybind11 tries the next translator.
      if (thrown) std::rethrow_exception(thrown);
    } catch (const kernel::ZelvoDeviceError& error) {
      const py::object instance = to_python(error);
      // Raises the finished instance with its attributes already set. Python takes its own
      // references, so `instance` may go at the end of the block.
      PyErr_SetObject(instance.get_type().ptr(), instance.ptr());
    }
  });
}

}  // namespace zelvo::python
