// The run records as JSON.
#include "kernel/record/record_json.hpp"

#include <fmt/format.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace zelvo::kernel {
namespace {

// Turns run records into JSON and reads such an object back. Writing goes through json_of(), which
// builds the tree, and dump(), which makes it text. Reading starts in run_of_json(), which parses
// the text and hands the root to record_of(); that one pulls the fields out through nested
// ObjectReaders, and a bad field ends the reading with std::invalid_argument. The two directions
// share key names, null for an absent value and seconds for sample times, so a change in json_of()
// needs its match in record_of().
template <class T>
nlohmann::json optional_json(const std::optional<T>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// The error code alone decides between an error object and null: an error text without a code is
// not written.
nlohmann::json json_of(const RunRecord& run, bool whole) {
  nlohmann::json record{
      {"id", run.id},
      {"instrument",
       {{"type", run.instrument_type},
        {"serial_number", run.serial_number},
        {"version", run.version},
        {"port", run.port}}},
      {"front_end", run.front_end},
      {"caller", run.caller},
      {"user", run.user},
      {"host", run.host},
      {"started", iso_utc(run.started_ms)},
      {"ended", run.ended_ms ? nlohmann::json(iso_utc(*run.ended_ms)) : nullptr},
      {"set",
       {{"speed", optional_json(run.set.speed)},
        {"acceleration", optional_json(run.set.acceleration)},
        {"duration", optional_json(run.set.duration)},
        {"temperature", optional_json(run.set.temperature)},
        {"temperature_control", run.set.temperature_control}}},
      {"end", end_word(run)},
      {"error", run.end.error_code.empty()
                    ? nlohmann::json(nullptr)
                    : nlohmann::json{{"code", run.end.error_code}, {"text", run.end.error_text}}}};
  // The short form leaves out both keys instead of giving empty lists, so record_of() refuses it
  // for want of "warnings".
  if (!whole) return record;
  // An explicit array, since a default json value is null: a run without warnings must give [],
  // which list() accepts.
  nlohmann::json warnings = nlohmann::json::array();
  for (const RecordedWarning& warning : run.warnings) {
    warnings.push_back({{"time", static_cast<double>(warning.at_ms) / 1000.0},
                        {"code", warning.code},
                        {"text", warning.text}});
  }
  record["warnings"] = std::move(warnings);
  // Column lists, ready for a data frame.
  nlohmann::json time = nlohmann::json::array();
  nlohmann::json speed = nlohmann::json::array();
  nlohmann::json temperature = nlohmann::json::array();
  nlohmann::json remaining = nlohmann::json::array();
  // Each pass appends to the four lists, null included, so that index i means the same sample in
  // each of them.
  for (const RecordedSample& sample : run.samples) {
    time.push_back(static_cast<double>(sample.t_ms) / 1000.0);
    speed.push_back(optional_json(sample.speed));
    temperature.push_back(optional_json(sample.temperature));
    remaining.push_back(optional_json(sample.remaining));
  }
  record["samples"] = {{"time", std::move(time)},
                       {"speed", std::move(speed)},
                       {"temperature", std::move(temperature)},
                       {"remaining", std::move(remaining)}};
  return record;
}

// Text that is not UTF-8 is replaced rather than refused: a record built elsewhere than by the
// reader (which reads valid text only) still prints.
std::string dump(const nlohmann::json& value, int indent) {
  return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Reading a record object back. Each value is read under the name that a message gives it, such
// as "set.speed" or "samples.time[]".
using Json = nlohmann::json;

// Callers rely on this not returning: they use the value right after the check. For "set.speed"
// the message reads: not a run record: "set.speed" must be a whole number or null.
[[noreturn]] void refuse(std::string_view name, std::string_view wanted) {
  throw std::invalid_argument(fmt::format("not a run record: \"{}\" must be {}", name, wanted));
}

std::string text_of(const Json& value, std::string_view name) {
  if (!value.is_string()) refuse(name, "a text");
  return value.get<std::string>();
}

// Goes by how the number is written: 300 is taken, 300.0 is refused, because the parser holds it
// as floating point.
std::optional<long> whole_number_of(const Json& value, std::string_view name) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_number_integer()) refuse(name, "a whole number or null");
  return value.get<long>();
}

// Takes integers too, so 4 and 4.0 read alike.
std::optional<double> number_of(const Json& value, std::string_view name) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_number()) refuse(name, "a number or null");
  return value.get<double>();
}

/// Seconds after the start, as milliseconds.
std::int64_t ms_after_start_of(const Json& value, std::string_view name) {
  constexpr double kFarthest = 9.2e15;  // seconds; times 1000 stays within int64
  // A null ends up as nullopt here and is refused below: a sample may lack a speed, but not its
  // time.
  const auto seconds = value.is_number() ? std::optional(value.get<double>()) : std::nullopt;
  if (!seconds || std::abs(*seconds) > kFarthest) refuse(name, "a time in seconds");
  // Rounds because the product can fall just short: 1005 ms is written as 1.005, and 1.005 * 1000
  // is slightly below 1005 in a double, so cutting off would give 1004.
  return std::llround(*seconds * 1000);
}

/// One object of the record, read field by field.
class ObjectReader {
 public:
  // The check names the object by name_, as the parameter has been moved from by then.
  ObjectReader(const Json& value, std::string name) : object_(value), name_(std::move(name)) {
    if (!object_.is_object()) refuse(name_, "an object");
  }

  std::string text(const char* key) const { return text_of(at(key), name_of(key)); }
  std::optional<long> whole_number(const char* key) const {
    return whole_number_of(at(key), name_of(key));
  }
  std::optional<double> number(const char* key) const { return number_of(at(key), name_of(key)); }
  bool truth(const char* key) const {
    if (!at(key).is_boolean()) refuse(name_of(key), "true or false");
    return at(key).get<bool>();
  }
  // Two refusals are possible: text() rejects a value that is no string, then the parse result
  // rejects a string that is no time.
  std::int64_t utc_ms(const char* key) const {
    const auto ms = parse_iso_utc(text(key));
    if (!ms) refuse(name_of(key), "an ISO 8601 UTC time");
    return *ms;
  }
  std::int64_t ms_after_start(const char* key) const {
    return ms_after_start_of(at(key), name_of(key));
  }
  const Json& list(const char* key) const {
    if (!at(key).is_array()) refuse(name_of(key), "a list");
    return at(key);
  }
  // The new reader carries the joined name, so text("type") on the "instrument" reader reports
  // "instrument.type".
  ObjectReader object(const char* key) const { return {at(key), name_of(key)}; }
  // The key itself must exist: at() throws for a missing one, so null and missing are not the
  // same.
  bool is_null(const char* key) const { return at(key).is_null(); }

 private:
  // The root has an empty name, which gives "id" and not ".id".
  std::string name_of(const char* key) const {
    return name_.empty() ? key : fmt::format("{}.{}", name_, key);
  }

  const Json& at(const char* key) const {
    const auto found = object_.find(key);
    if (found == object_.end()) {
      throw std::invalid_argument(fmt::format("not a run record: it has no \"{}\"", name_of(key)));
    }
    return *found;
  }

  // Refers into the parsed tree without copying it, so the tree must outlive the reader, its
  // nested readers and the references from list().
  const Json& object_;
  std::string name_;
};

// Asks for the keys it knows, so extra keys in the object are ignored.
RunRecord record_of(const ObjectReader& record) {
  RunRecord run;
  run.id = record.text("id");
  const ObjectReader instrument = record.object("instrument");
  run.instrument_type = instrument.text("type");
  run.serial_number = instrument.text("serial_number");
  run.version = instrument.text("version");
  run.port = instrument.text("port");
  run.front_end = record.text("front_end");
  run.caller = record.text("caller");
  run.user = record.text("user");
  run.host = record.text("host");
  run.started_ms = record.utc_ms("started");
  if (!record.is_null("ended")) run.ended_ms = record.utc_ms("ended");

  const ObjectReader set = record.object("set");
  run.set = {.speed = set.whole_number("speed"),
             .acceleration = set.whole_number("acceleration"),
             .duration = set.whole_number("duration"),
             .temperature = set.number("temperature"),
             .temperature_control = set.truth("temperature_control")};

  const std::string end = record.text("end");
  // Undoes end_word(): a run without an end is held as an empty word, which is what other code
  // tests for.
  run.end.how = end == "running" ? "" : end;
  if (!record.is_null("error")) {
    const ObjectReader error = record.object("error");
    run.end.error_code = error.text("code");
    run.end.error_text = error.text("text");
  }

  // Elements share the name "warnings[]", so a message says "warnings[].time" without telling
  // which warning it was.
  for (const Json& value : record.list("warnings")) {
    const ObjectReader warning(value, "warnings[]");
    run.warnings.push_back({.at_ms = warning.ms_after_start("time"),
                            .code = warning.text("code"),
                            .text = warning.text("text")});
  }

  const ObjectReader samples = record.object("samples");
  const Json& time = samples.list("time");
  const Json& speed = samples.list("speed");
  const Json& temperature = samples.list("temperature");
  const Json& remaining = samples.list("remaining");
  // Must come before the loop, which uses one index for the four lists; operator[] on a const json
  // array does not check its bounds.
  if (speed.size() != time.size() || temperature.size() != time.size() ||
      remaining.size() != time.size()) {
    refuse("samples", "lists of equal length");
  }
  for (std::size_t i = 0; i < time.size(); ++i) {
    run.samples.push_back({.t_ms = ms_after_start_of(time[i], "samples.time[]"),
                           .speed = whole_number_of(speed[i], "samples.speed[]"),
                           .temperature = number_of(temperature[i], "samples.temperature[]"),
                           .remaining = whole_number_of(remaining[i], "samples.remaining[]")});
  }
  return run;
}

}  // namespace

RunRecord run_of_json(std::string_view text) {
  // With exceptions switched off, malformed text gives a discarded value, which is no object. So
  // broken syntax and a valid array such as [] meet the same refusal below.
  const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_object()) throw std::invalid_argument("not a run record: not a JSON object");
  // The readers point into the local tree; the returned record holds its own values, so it may
  // outlive it.
  return record_of(ObjectReader(json, ""));
}

std::string end_word(const RunRecord& run) { return run.end.how.empty() ? "running" : run.end.how; }

std::string run_json(const RunRecord& run, bool whole, int indent) {
  return dump(json_of(run, whole), indent);
}

// Builds one array and prints it once, so indentation covers the nesting; no runs give [] and not
// null.
std::string runs_json(const std::vector<RunRecord>& runs, bool whole, int indent) {
  nlohmann::json records = nlohmann::json::array();
  for (const RunRecord& run : runs) records.push_back(json_of(run, whole));
  return dump(records, indent);
}

}  // namespace zelvo::kernel
