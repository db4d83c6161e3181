// zelvo._zelvo, the compiled part of the package zelvo (zelvo/__init__.py gives its names):
// its parts and the release of every shaker at interpreter exit.
#include "bindings.hpp"
#include "errors.hpp"
#include "records_warning.hpp"
#include "shaker_handle.hpp"

PYBIND11_MODULE(_zelvo, module) {
  namespace py = pybind11;
  module.doc() = R"(Zelvo laboratory shakers from Python.

    import zelvo
    with zelvo.Shaker(port="/dev/ttyUSB0") as shaker:
        for live in shaker.run(duration=60, speed=500, temperature=37.0):
            print(live.elapsed, live.speed, live.temperature)

Speeds in rpm, temperatures in degrees Celsius, times in seconds. Failures raise zelvo.Error
and its subclasses, which carry the kernel's code, message and command. Run records that cannot
be kept are said as zelvo.RecordsWarning, once per cause, and so is their being kept again.)";
  zelvo::python::add_errors(module);
  zelvo::python::add_records_warning(module);
  zelvo::python::add_enums(module);
  zelvo::python::add_values(module);
  zelvo::python::add_run(module);
  zelvo::python::add_shaker(module);
  zelvo::python::add_records(module);
  zelvo::python::add_plot(module);
  // Before the interpreter finalises, the work that interrupted calls left is finished (a run they
  // started is stopped), and no facade thread may be left that could reach for the GIL.
  py::module_::import("atexit").attr("register")(
      py::cpp_function([] { zelvo::python::ShakerHandle::close_all(); }));
}
