// zelvo.runs(): the run records that the kernel keeps of every run, as plain Python values.
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>

#include "bindings.hpp"
#include "gil.hpp"
#include "kernel/record/record_json.hpp"
#include "kernel/record/record_origin.hpp"
#include "kernel/record/run_records.hpp"

namespace zelvo::python {
namespace py = pybind11;

namespace {

/// Unix seconds in ms; a time beyond what 64-bit milliseconds hold is before or after every run.
std::int64_t ms_of_seconds(double seconds, const char* name) {
  // Tested before the clamp, which would let NaN through to llround, where the result is
  // unspecified.
  if (!std::isfinite(seconds)) throw py::value_error(std::string(name) + ": not a finite time");
  constexpr double kFarthest = 9.2e15;  // seconds; times 1000 stays within int64
  // Rounds to the nearest millisecond instead of cutting off: 1.5 gives 1500 and 0.0006 gives 1. A
  // far value such as 1e300 is clamped to 9.2e15 first and gives 9.2e18, just under the int64
  // limit of about 9.22e18.
  return std::llround(std::clamp(seconds, -kFarthest, kFarthest) * 1000);
}

/// A time given as an ISO 8601 text (UTC), a datetime (naive: UTC) or Unix seconds, in UTC ms.
std::optional<std::int64_t> utc_ms(const py::object& time, const char* name) {
  if (time.is_none()) return std::nullopt;
  if (py::isinstance<py::str>(time)) {
    const auto ms = kernel::parse_iso_utc(time.cast<std::string>());
    if (!ms) {
      throw py::value_error(std::string(name) + ": not a UTC time that exists, as " +
                            std::string(kernel::kIsoUtcForms) + " (such as 2026-12-16T09:30)");
    }
    return ms;
  }
  if (py::hasattr(time, "timestamp")) {
    py::object aware = time;
    if (time.attr("tzinfo").is_none()) {
      const py::object utc = py::module_::import("datetime").attr("timezone").attr("utc");
      aware = time.attr("replace")(py::arg("tzinfo") = utc);
    }
    return ms_of_seconds(aware.attr("timestamp")().cast<double>(), name);
  }
  return ms_of_seconds(time.cast<double>(), name);
}

/// A filter's text as bytes: a str's lone surrogates (what os.fsdecode() makes of bytes that are
/// not UTF-8) become those bytes again, which the records compare as U+FFFD.
std::optional<std::string> filter_text(const py::object& text, const char* name) {
  if (text.is_none()) return std::nullopt;
  if (!py::isinstance<py::str>(text)) throw py::type_error(std::string(name) + ": not a str");
  return text.attr("encode")("utf-8", "surrogateescape").cast<std::string>();
}

/// The records: a file as a str, bytes or os.PathLike as the file system names it (os.fsencode),
/// or the lab's central database as a connection string.
std::string database_name(const py::object& database) {
  if (database.is_none()) return kernel::runs_database_path();
  return py::module_::import("os").attr("fsencode")(database).cast<std::string>();
}

}  // namespace

void add_records(py::module_& module) {
  module.def(
      "runs",
      [](const py::object& serial, const py::object& front_end, const py::object& host,
         const py::object& since, const py::object& until, std::optional<std::size_t> limit,
         const py::object& database) {
        const kernel::RunFilter filter{.serial_number = filter_text(serial, "serial"),
                                       .front_end = filter_text(front_end, "front_end"),
                                       .host = filter_text(host, "host"),
                                       .since_ms = utc_ms(since, "since"),
                                       .until_ms = utc_ms(until, "until"),
                                       .limit = limit};
        const std::string name = database_name(database);
        // A RecordError or pg::CentralError reaches Python as RuntimeError.
        const std::string text = without_gil(
            [&] { return kernel::runs_json(kernel::open_run_records(name)->read(filter), true); });
        return py::module_::import("json").attr("loads")(text);
      },
      py::kw_only(), py::arg("serial") = py::none(), py::arg("front_end") = py::none(),
      py::arg("host") = py::none(), py::arg("since") = py::none(), py::arg("until") = py::none(),
      py::arg("limit") = py::none(), py::arg("database") = py::none(),
      R"(The run records, newest first: every run the panel, the SiLA server, Python and other
programs ran, as a list of dicts; of this PC or of the whole lab.

serial: only runs on the instrument with this serial number.
front_end: only runs from "panel", "sila", "python" or "embed".
host: only runs made on the PC of this name.
since, until: only runs started at or after since and before until: ISO 8601 texts in UTC
("2026-12-16" or "2026-12-16T09:30"), datetime objects (naive ones count as UTC) or Unix seconds;
a text of another form, or of a date or time that does not exist (2026-02-31), raises ValueError.
limit: only the newest so many.
database: the records file (str, bytes or os.PathLike); None reads $ZELVO_RUNS_DB, else
~/.local/share/zelvo/runs.sqlite. Or the lab's central database as a libpq connection string
("postgresql://reader@db.lab/zelvo?sslmode=verify-full", "host=db.lab dbname=zelvo"), which
reads the same records for the same runs; its password goes in ~/.pgpass, and a connection
string that holds one is refused. An open run reads there as "running" until its end arrives.

Each record holds "id" (Run.record_id), "instrument" (type, serial_number, version, port), "front_end",
"caller", "user", "host", "started" and "ended" (ISO 8601 UTC), "set" (speed, acceleration,
duration, temperature, temperature_control), "end" ("finished", "stopped", "cancelled", "failed",
"unknown" or "running"), "error" (code and text of a failed run), "warnings" and "samples": lists
of equal length "time" (s after the start), "speed" (rpm), "temperature" (°C) and "remaining" (s
left of a timed shaking run), None where a value was not read, so that
pandas.DataFrame(record["samples"]) is a table of the run.
Text that was not UTF-8 in the file reads with U+FFFD in place of its bad bytes.
The records are only read, never changed (an older file is not upgraded).
Raises RuntimeError when the records cannot be read (no such file, not a records file, a central
database that cannot be reached or holds no run records of this version).)");
}

}  // namespace zelvo::python
