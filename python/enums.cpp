// zelvo.State and zelvo.RunEnd, written in Python as enum.Enum classes; their values are those of
// the C++ enums.
#include "enums.hpp"

#include <pybind11/eval.h>

namespace zelvo::python {
namespace py = pybind11;
namespace {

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
)";

static_assert(static_cast<int>(State::busy) == 4 && static_cast<int>(RunEnd::closed) == 4 &&
                  static_cast<int>(RunEnd::speed_not_reached) == 5 &&
                  static_cast<int>(RunEnd::temperature_not_reached) == 6,
              "the Python enums above carry the C++ values");

// The classes, owned by the module once add_enums() has run.
py::handle state_class;
py::handle run_end_class;

}  // namespace

template <>
py::handle enum_class<State>() {
  return state_class;
}

template <>
py::handle enum_class<RunEnd>() {
  return run_end_class;
}

void add_enums(py::module_& module) {
  using namespace pybind11::literals;
  // Defined apart from the module's namespace, so that `enum` does not become one of its names.
  py::dict scope("__name__"_a = module.attr("__name__"), "enum"_a = py::module_::import("enum"));
  py::exec(kEnums, scope);
  module.attr("State") = scope["State"];
  module.attr("RunEnd") = scope["RunEnd"];
  state_class = module.attr("State");
  run_end_class = module.attr("RunEnd");
}

}  // namespace zelvo::python
