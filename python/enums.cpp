// zelvo.State, zelvo.RunEnd and zelvo.TargetReach, written in Python as enum.Enum classes; their
// values are those of the C++ enums.
#include "enums.hpp"

#include <pybind11/eval.h>

namespace zelvo::python {
namespace py = pybind11;
namespace {

// Creates three Python enum classes from source text and keeps a handle to each, which
// enum_class() gives to the type casters. The casters convert by number, so the values in the text
// must equal those of the C++ enums. add_enums() has to run before any of these enums crosses
// between C++ and Python, since until then the handles are null.
const char* const kEnums = R"(
class State(enum.Enum):
    """The instrument's main state as the kernel sees it (error: the instrument reports an
    error, which Shaker.reset() clears; busy: a command is being carried out)."""

    idle = 0
    run = 1
    eco = 2
    error = 3
    busy = 4


class RunEnd(enum.Enum):
    """How a run ended: finished (its time was up), stopped (stop() ended it), failed (the
    instrument or the line failed), closed (the shaker was closed; the instrument goes on with
    the run), speed_not_reached (its time was up, but the shaker never reached its speed or did
    not hold it for 5 s or more; run.warnings say more), temperature_not_reached (its time was
    up, but the temperature of a run with a temperature never reached the target; run.warnings
    hold 510)."""

    finished = 1
    stopped = 2
    failed = 3
    closed = 4
    speed_not_reached = 5
    temperature_not_reached = 6


class TargetReach(enum.Enum):
    """How temperature control apart from runs stands against its target, by the kernel's rule
    (end time 40 s per degree of difference, no progress of 1 degree after 40 s, three readings
    in a row within 0.25 degrees, 2 s apart): off, approaching, reached, or not_reached (the
    rule gave up: warning 510)."""

    off = 0
    approaching = 1
    reached = 2
    not_reached = 3
)";

// Pins selected values at compile time. Names and the other values are not compared, so a change
// to a C++ enum must be carried into the text by hand.
static_assert(static_cast<int>(State::busy) == 4 && static_cast<int>(RunEnd::closed) == 4 &&
                  static_cast<int>(RunEnd::speed_not_reached) == 5 &&
                  static_cast<int>(RunEnd::temperature_not_reached) == 6 &&
                  static_cast<int>(TargetReach::not_reached) == 3,
              "the Python enums above carry the C++ values");

// The classes, owned by the module once add_enums() has run.
py::handle state_class;
// Handles hold no reference of their own; the module's attribute keeps the class alive.
py::handle run_end_class;
py::handle target_reach_class;

}  // namespace

// The caster calls the returned class with the number: 2 gives State.eco.
template <>
py::handle enum_class<State>() {
  return state_class;
}

template <>
py::handle enum_class<RunEnd>() {
  return run_end_class;
}

template <>
py::handle enum_class<TargetReach>() {
  return target_reach_class;
}

void add_enums(py::module_& module) {
  using namespace pybind11::literals;
  // Defined apart from the module's namespace, so that `enum` does not become one of its names.
  py::dict scope("__name__"_a = module.attr("__name__"), "enum"_a = py::module_::import("enum"));
  // The classes take their `__module__` from the `__name__` in this scope.
  py::exec(kEnums, scope);
  module.attr("State") = scope["State"];
  module.attr("RunEnd") = scope["RunEnd"];
  module.attr("TargetReach") = scope["TargetReach"];
  // `scope` ends with this function, so the module must already hold the classes when the borrowed
  // handles are taken.
  state_class = module.attr("State");
  run_end_class = module.attr("RunEnd");
  target_reach_class = module.attr("TargetReach");
}

}  // namespace zelvo::python
