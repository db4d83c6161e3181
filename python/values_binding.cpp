// The value types: identity, features, status, warnings and live values.
#include <pybind11/stl.h>

#include <sstream>

#include "bindings.hpp"
#include "zelvo/shaker.hpp"

namespace zelvo::python {
namespace py = pybind11;

namespace {

// Used for the text form only. A missing value is written as Python would write it, so an untimed
// run shows remaining=None and one with 45 s left shows remaining=45.
std::string seconds_text(std::optional<std::chrono::seconds> seconds) {
  return seconds ? std::to_string(seconds->count()) : "None";
}

// Needs the GIL, because the temperature goes through Python's repr: 37.0 appears as 37.0 and not
// as 37.000000. Speed and the times are whole numbers and are written directly.
std::string repr(const LiveValues& v) {
  std::ostringstream text;
  text << "LiveValues(elapsed=" << v.elapsed.count() << ", remaining=" << seconds_text(v.remaining)
       << ", speed=" << (v.speed ? std::to_string(*v.speed) : "None") << ", temperature="
       << (v.temperature ? py::repr(py::float_(*v.temperature)).cast<std::string>() : "None")
       << ")";
  return text.str();
}

// Gives Python a plain int and not a timedelta, with None for an untimed run.
std::optional<int> seconds_of(const std::optional<std::chrono::seconds>& value) {
  if (!value) return std::nullopt;
  // The narrowing to int loses nothing for a run of the longest duration run() documents:
  // 999999999 s is below the 2147483647 that a 32-bit int holds.
  return static_cast<int>(value->count());
}

}  // namespace

// The types have read-only members and no constructor, so Python code can neither build nor change
// them: they are snapshots that come from the facade.
void add_values(py::module_& module) {
  py::class_<Identity>(module, "Identity", "Who the instrument is.")
      .def_readonly("port", &Identity::port, "serial port, e.g. \"/dev/ttyUSB0\"")
      .def_readonly("description", &Identity::description,
                    "instrument type, e.g. \"Orbital Shaker TC ELM\"")
      .def_readonly("serial_number", &Identity::serial_number, "without leading zeros")
      .def_readonly("version", &Identity::version,
                    "as the instrument reports it; empty when it did not say")
      .def("__repr__", [](const Identity& i) {
        // Each text goes through Python's repr, which adds the quotes and escapes special
        // characters, so an empty version shows as version='' and not as a gap.
        return "Identity(port=" + py::repr(py::str(i.port)).cast<std::string>() +
               ", description=" + py::repr(py::str(i.description)).cast<std::string>() +
               ", serial_number=" + py::repr(py::str(i.serial_number)).cast<std::string>() +
               ", version=" + py::repr(py::str(i.version)).cast<std::string>() + ")";
      });

  py::class_<Features>(module, "Features", "What the instrument can do.")
      .def_readonly("shake", &Features::shake)
      .def_readonly("clamp", &Features::clamp)
      .def_readonly("temperature", &Features::temperature, "temperature control")
      .def("__repr__", [](const Features& f) {
        const auto flag = [](bool on) { return on ? "True" : "False"; };
        // The leading std::string makes the additions join text. Without it the first + would have
        // two C strings as operands, which does not compile.
        return std::string("Features(shake=") + flag(f.shake) + ", clamp=" + flag(f.clamp) +
               ", temperature=" + flag(f.temperature) + ")";
      });

  py::class_<Status>(module, "Status", "A snapshot of the instrument's status.")
      .def_readonly("state", &Status::state)
      .def_readonly("clamp_open", &Status::clamp_open)
      .def_readonly("heating", &Status::heating, "temperature control on")
      .def_readonly("target_temperature", &Status::target_temperature,
                    "target of temperature control in degrees Celsius; None while it is off")
      .def("__repr__", [](const Status& s) {
        // Both casts need their types known to Python when repr is called, not when this class is
        // registered, so the order of registration does not matter for them. The optional target
        // becomes None or a float such as 37.0.
        return "Status(state=" + py::repr(py::cast(s.state)).cast<std::string>() +
               ", clamp_open=" + (s.clamp_open ? "True" : "False") +
               ", heating=" + (s.heating ? "True" : "False") + ", target_temperature=" +
               py::repr(py::cast(s.target_temperature)).cast<std::string>() + ")";
      });

  // Under its C++ name the class would hide Python's built-in Warning in a module that imports all
  // names from this one.
  py::class_<Warning>(module, "InstrumentWarning", "A warning the kernel collected.")
      .def_readonly("code", &Warning::code, "\"501\" to \"510\"")
      .def_readonly("text", &Warning::text)
      .def("__repr__", [](const Warning& w) {
        return "InstrumentWarning(code=" + py::repr(py::str(w.code)).cast<std::string>() +
               ", text=" + py::repr(py::str(w.text)).cast<std::string>() + ")";
      });

  // elapsed and remaining are computed properties because their members are chrono durations,
  // which would not reach Python as plain ints. Speed and temperature are exposed as they are,
  // with an empty optional as None.
  py::class_<LiveValues>(module, "LiveValues", "Live values of a run, about once a second.")
      .def_property_readonly(
          "elapsed", [](const LiveValues& v) { return static_cast<int>(v.elapsed.count()); },
          "seconds since the run started")
      .def_property_readonly(
          "remaining", [](const LiveValues& v) { return seconds_of(v.remaining); },
          "seconds left of a timed run; None for an untimed one")
      .def_readonly("speed", &LiveValues::speed, "actual speed in rpm; None when not shaking")
      .def_readonly("temperature", &LiveValues::temperature,
                    "actual temperature in degrees Celsius; None when not heating")
      .def("__repr__", &repr);
}

}  // namespace zelvo::python
