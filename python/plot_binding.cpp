// zelvo.plot(): a run record's plot, drawn by zelvo::run_plot as zelvo_runs draws it, written to
// a file or handed to a notebook as SVG text.
#include <pybind11/pybind11.h>

#include <string>
#include <utility>

#include "bindings.hpp"
#include "gil.hpp"
#include "kernel/record/record_json.hpp"
#include "plot/page_svg.hpp"
#include "plot/run_plot.hpp"

namespace zelvo::python {
namespace py = pybind11;

namespace {

/// A plot as SVG text; a notebook shows it by _repr_svg_(), with ids begun by `id_prefix`, which
/// no other plot of the process has.
struct SvgPlot {
  std::string run_id;
  std::string svg;
  std::string id_prefix;
};

/// "zelvo-plot1-", "zelvo-plot2-", ...
std::string next_id_prefix() {
  static unsigned long plots = 0;  // guarded by the GIL
  return "zelvo-plot" + std::to_string(++plots) + "-";
}

/// A record as zelvo.runs() gives it. Its dict is the records' JSON read by json.loads(), so it
/// goes back the same way; a field that is missing or of the wrong type raises ValueError.
kernel::RunRecord run_of(const py::object& record) {
  const py::object text =
      py::module_::import("json").attr("dumps")(record, py::arg("allow_nan") = false);
  return kernel::run_of_json(text.cast<std::string>());
}

}  // namespace

void add_plot(py::module_& module) {
  py::class_<SvgPlot>(
      module, "Plot",
      "The plot of a run record (zelvo.plot(record)), which a notebook shows; str() "
      "is its SVG text.")
      .def_readonly("svg", &SvgPlot::svg,
                    "The SVG text, as zelvo.plot(record, \"run.svg\") writes it.")
      .def(
          "_repr_svg_",
          [](const SvgPlot& plot) { return plot::svg_with_id_prefix(plot.svg, plot.id_prefix); },
          "The SVG with ids of its own, so that the plots of one notebook page keep their own "
          "letters.")
      .def("__str__", [](const SvgPlot& plot) { return plot.svg; })
      .def("__repr__",
           [](const SvgPlot& plot) { return "<zelvo.Plot of run " + plot.run_id + ">"; });

  module.def(
      "plot",
      [](const py::object& record, const py::object& path) -> py::object {
        const kernel::RunRecord run = run_of(record);
        if (path.is_none()) {
          std::string svg =
              without_gil([&] { return plot::plot_run(run, plot::PictureFormat::svg); });
          return py::cast(
              SvgPlot{.run_id = run.id, .svg = std::move(svg), .id_prefix = next_id_prefix()});
        }
        const py::module_ os = py::module_::import("os");
        const auto format = plot::picture_format(os.attr("fsencode")(path).cast<std::string>());
        if (!format) {
          throw py::value_error(py::str("{}: a plot is written as .svg or .png")
                                    .format(os.attr("fsdecode")(path))
                                    .cast<std::string>());
        }
        const py::bytes picture = without_gil([&] { return plot::plot_run(run, *format); });
        py::module_::import("pathlib")
            .attr("Path")(os.attr("fsdecode")(path))
            .attr("write_bytes")(picture);
        return py::none();
      },
      py::arg("record"), py::arg("path") = py::none(),
      R"(The plot of a run record (a dict of zelvo.runs()): its speed and temperature over time,
the set values dashed, warnings and the end marked, drawn as zelvo_runs plot draws it.

path (str, bytes or os.PathLike): the file to write, an SVG or a PNG by its ending (.svg or
.png; another raises ValueError); returns None. Without a path, returns a zelvo.Plot, which a
notebook shows and whose .svg is the SVG text.
Raises ValueError for a record that lacks a field or holds one of the wrong type, OSError when
the file cannot be written.)");
}

}  // namespace zelvo::python
