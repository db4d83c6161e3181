// Plotting a run with Cairo, into memory.
#include "plot/run_plot.hpp"

#include <cairo-ft.h>
#include <cairo-svg.h>
#include <cairo.h>
#include <fmt/format.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "kernel/record/record_json.hpp"

namespace zelvo::plot {
namespace {

// Turns a recorded run into the bytes of an SVG or PNG picture. plot_run() first picks the series
// to show and the length of the time axis, because the picture's height and the scale depend on
// them, then creates the Cairo surface and draws in order: white ground, two header lines, one
// panel per series, and over them the warning and end marks. Plot shares one Cairo context and one
// time axis among panels and marks, so equal times line up vertically. The finished bytes gather
// in a string that Cairo fills through append_bytes().
constexpr double width = 1000;
constexpr double panel_height = 230;
// Room for what stands outside the panels: header baselines at 24 and 42 and mark labels at 51 fit
// above 56, tick labels 18 and the axis caption 40 below the last panel fit in the 50 of `bottom`.
constexpr double top = 56;
constexpr double gap = 34;
constexpr double bottom = 50;
constexpr double left = 78;
constexpr double right = 24;

// Components run from 0 to 1, as cairo_set_source_rgb() takes them.
struct Colour {
  double r, g, b;
};
constexpr Colour ink{0.15, 0.15, 0.18};
constexpr Colour grid{0.88, 0.88, 0.9};
constexpr Colour speed_colour{0.12, 0.38, 0.72};
constexpr Colour temperature_colour{0.80, 0.30, 0.10};
constexpr Colour warning_colour{0.90, 0.60, 0.0};

// Expects the word of kernel::end_word(); one without a colour here falls through to grey.
Colour end_colour(const std::string& end) {
  if (end == "finished") return {0.15, 0.55, 0.25};
  if (end == "failed") return {0.80, 0.10, 0.10};
  if (end == "unknown") return {0.50, 0.25, 0.60};
  return {0.35, 0.35, 0.40};
}

void set_colour(cairo_t* cr, Colour c) { cairo_set_source_rgb(cr, c.r, c.g, c.b); }

// Draws with the baseline at `y`. `align` is the share of the text's width that lies left of `x`:
// 0 begins there, 0.5 centres, 1 ends there. The size is set before measuring, since extents
// follow the current font size.
void text_at(cairo_t* cr, double x, double y, const std::string& text, double size,
             double align = 0) {
  cairo_set_font_size(cr, size);
  cairo_text_extents_t extents;
  cairo_text_extents(cr, text.c_str(), &extents);
  cairo_move_to(cr, x - extents.x_advance * align, y);
  cairo_show_text(cr, text.c_str());
}

/// A step of 1, 2 or 5 times a power of ten that cuts `span` into about `parts`.
double nice_step(double span, int parts) {
  // `span` must be above zero for the logarithm; both callers ensure at least about 1. A span of
  // 14.7 in 5 parts gives raw 2.94 and power 1, so 1 and 2 are too small and the step is 5; a raw
  // 6 passes 5 and becomes 10.
  const double raw = span / parts;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (const double factor : {1.0, 2.0, 5.0}) {
    if (raw <= factor * power) return factor * power;
  }
  return 10 * power;
}

/// The time axis: seconds, minutes or hours by the run's length.
struct TimeAxis {
  double end_s;
  // Seconds in one unit: 1, 60 or 3600. `end_s` stays in seconds, while `step` counts in this
  // unit.
  double unit;
  const char* name;
  double step;
};

TimeAxis time_axis(double end_s) {
  // At least one second, so that x_of() never divides by zero, even for a run without samples. An
  // axis of 1224 s becomes minutes: 20.4 / 8 = 2.55, so a tick every 5 min.
  const double span = std::max(end_s, 1.0);
  if (span > 3 * 3600) return {span, 3600, "h", nice_step(span / 3600, 8)};
  if (span > 600) return {span, 60, "min", nice_step(span / 60, 8)};
  return {span, 1, "s", nice_step(span, 8)};
}

/// One panel: a value over time.
struct Series {
  const char* name;
  const char* unit;
  Colour colour;
  // Absent when the sample lacks this value; panel() then leaves the sample out.
  std::function<std::optional<double>(const kernel::RecordedSample&)> value;
  std::optional<double> set;
  bool from_zero;  ///< the axis begins at 0 (a speed)
};

// Borrows the context and the run, so both must outlive it. Every position in time goes through
// x_of(), every value through the scale panel() works out for itself.
class Plot {
 public:
  Plot(cairo_t* cr, const kernel::RunRecord& run, const TimeAxis& axis)
      : cr_(cr), run_(run), axis_(axis) {}

  // Maps 0 to the left edge of the frame and the axis end to its right edge, 898 units further;
  // 612 s on an axis of 1224 s lands at 78 + 449 = 527.
  double x_of(double seconds) const {
    return left + (width - left - right) * seconds / axis_.end_s;
  }

  void panel(const Series& series, double y0, bool time_labels) {
    std::vector<std::pair<double, double>> points;
    for (const auto& sample : run_.samples) {
      if (const auto v = series.value(sample)) {
        points.emplace_back(static_cast<double>(sample.t_ms) / 1000.0, *v);
      }
    }
    // A temperature range starts from the set value, or from the first reading without one, and
    // the loop below only widens it, so that it need not begin at 0.
    double low =
        series.from_zero ? 0.0 : series.set.value_or(points.empty() ? 0.0 : points.front().second);
    double high = low;
    for (const auto& [t, v] : points) {
      low = std::min(low, v);
      high = std::max(high, v);
    }
    // A constant value would leave a range of zero, which neither nice_step() nor the division in
    // y_of can take.
    if (high - low < 1) high = low + 1;
    const double step = nice_step(high - low, 5);
    // Both ends move outwards to whole steps: readings from 22.4 to 37.1 have a step of 5 and an
    // axis from 20 to 40.
    low = std::floor(low / step) * step;
    high = std::ceil(high / step) * step;
    // Room above a set value at the top, so that its dashed line stays in sight.
    if (series.set && *series.set > high - step / 2) high += step;
    // Cairo's y grows downwards, so `high` lies at y0 and `low` at y0 + panel_height; on an axis
    // from 20 to 40, 30 falls in the middle.
    const auto y_of = [&](double v) { return y0 + panel_height * (high - v) / (high - low); };

    cairo_set_line_width(cr_, 1);
    // The half step of tolerance keeps the topmost line when repeated addition has carried `v`
    // slightly past `high`.
    for (double v = low; v <= high + step / 2; v += step) {
      set_colour(cr_, grid);
      cairo_move_to(cr_, left, y_of(v));
      cairo_line_to(cr_, width - right, y_of(v));
      cairo_stroke(cr_);
      set_colour(cr_, ink);
      text_at(cr_, left - 8, y_of(v) + 4, fmt::format("{:g}", v), 12, 1);
    }
    for (double t = 0; t <= axis_.end_s / axis_.unit + axis_.step / 2; t += axis_.step) {
      set_colour(cr_, grid);
      // Ticks count in the axis unit, but x_of() takes seconds, hence the multiplication.
      cairo_move_to(cr_, x_of(t * axis_.unit), y0);
      cairo_line_to(cr_, x_of(t * axis_.unit), y0 + panel_height);
      cairo_stroke(cr_);
      if (time_labels) {
        set_colour(cr_, ink);
        text_at(cr_, x_of(t * axis_.unit), y0 + panel_height + 18, fmt::format("{:g}", t), 12, 0.5);
      }
    }
    set_colour(cr_, ink);
    cairo_rectangle(cr_, left, y0, width - left - right, panel_height);
    cairo_stroke(cr_);
    // The quarter turn makes the name read from bottom to top. Save and restore confine it to this
    // text; otherwise everything drawn later would be turned too.
    cairo_save(cr_);
    cairo_translate(cr_, 22, y0 + panel_height / 2);
    cairo_rotate(cr_, -M_PI / 2);
    text_at(cr_, 0, 0, fmt::format("{} ({})", series.name, series.unit), 13, 0.5);
    cairo_restore(cr_);

    if (series.set) {
      set_colour(cr_, series.colour);
      const double dashes[] = {7, 5};
      cairo_set_dash(cr_, dashes, 2, 0);
      cairo_set_line_width(cr_, 1.5);
      cairo_move_to(cr_, left, y_of(*series.set));
      cairo_line_to(cr_, width - right, y_of(*series.set));
      cairo_stroke(cr_);
      // The dash pattern belongs to the context and would carry over to the curve.
      cairo_set_dash(cr_, nullptr, 0, 0);
      text_at(cr_, width - right - 6, y_of(*series.set) - 6,
              fmt::format("set {:g} {}", *series.set, series.unit), 12, 1);
    }
    set_colour(cr_, series.colour);
    cairo_set_line_width(cr_, 2);
    // The first point must be a move: the text drawn before leaves a current point, and a line
    // would start from there. Samples without a value leave no gap, as the line joins their
    // neighbours.
    for (std::size_t i = 0; i < points.size(); ++i) {
      const double x = x_of(points[i].first);
      const double y = y_of(points[i].second);
      i == 0 ? cairo_move_to(cr_, x, y) : cairo_line_to(cr_, x, y);
    }
    cairo_stroke(cr_);
  }

  /// A vertical mark through every panel at `seconds`, labelled at the top.
  void mark(double seconds, Colour colour, const std::string& label, double y0, double y1,
            bool dotted) {
    set_colour(cr_, colour);
    const double dots[] = {2, 4};
    if (dotted) cairo_set_dash(cr_, dots, 2, 0);
    cairo_set_line_width(cr_, 2);
    const double x = x_of(seconds);
    cairo_move_to(cr_, x, y0);
    cairo_line_to(cr_, x, y1);
    cairo_stroke(cr_);
    cairo_set_dash(cr_, nullptr, 0, 0);
    // In the right half the label ends at the line instead of beginning there, which keeps the
    // label of an end mark near the right edge inside the picture.
    text_at(cr_, x, y0 - 5, label, 12, x > width / 2 ? 1 : 0);
  }

 private:
  cairo_t* cr_;
  const kernel::RunRecord& run_;
  TimeAxis axis_;
};

std::vector<Series> series_of(const kernel::RunRecord& run) {
  // `member` is a pointer to an optional field of a sample, so one test serves both series.
  const auto has = [&](auto member) {
    return std::any_of(run.samples.begin(), run.samples.end(),
                       [&](const kernel::RecordedSample& s) { return (s.*member).has_value(); });
  };
  std::vector<Series> series;
  // Presence counts, not the value: a panel appears for a set speed without samples and for
  // measured speeds without a set one. The order of insertion is the order of panels from top to
  // bottom.
  if (run.set.speed || has(&kernel::RecordedSample::speed)) {
    series.push_back({"speed", "rpm", speed_colour,
                      [](const kernel::RecordedSample& s) -> std::optional<double> {
                        if (!s.speed) return std::nullopt;
                        return static_cast<double>(*s.speed);
                      },
                      run.set.speed ? std::optional<double>(*run.set.speed) : std::nullopt, true});
  }
  if (run.set.temperature_control || has(&kernel::RecordedSample::temperature)) {
    series.push_back({"temperature", "°C", temperature_colour,
                      [](const kernel::RecordedSample& s) { return s.temperature; },
                      run.set.temperature, false});
  }
  return series;
}

/// Cairo's writer into a std::string.
cairo_status_t append_bytes(void* bytes, const unsigned char* data, unsigned int length) {
  // The length is passed on because PNG data contains zero bytes.
  static_cast<std::string*>(bytes)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// Cairo reports failures through an object's status, not a null pointer, so each new object is
// checked here before use.
void throw_on_failure(cairo_status_t status) {
  if (status != CAIRO_STATUS_SUCCESS) {
    throw std::runtime_error(
        fmt::format("the plot cannot be drawn: {}", cairo_status_to_string(status)));
  }
}

/// The sans-serif face of the plot's text, found as Cairo's toy face "sans-serif" finds it, but a
/// face of each plot's own: Cairo keeps the font a face has matched under the font options of its
/// first surface, and so a PNG drawn after an SVG in one process would lose the hinting of its
/// text.
std::unique_ptr<cairo_font_face_t, decltype(&cairo_font_face_destroy)> sans_serif() {
  std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> pattern(FcPatternCreate(),
                                                                  FcPatternDestroy);
  FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
  FcPatternAddInteger(pattern.get(), FC_SLANT, FC_SLANT_ROMAN);
  FcPatternAddInteger(pattern.get(), FC_WEIGHT, FC_WEIGHT_MEDIUM);
  std::unique_ptr<cairo_font_face_t, decltype(&cairo_font_face_destroy)> face(
      cairo_ft_font_face_create_for_pattern(pattern.get()), cairo_font_face_destroy);
  throw_on_failure(cairo_font_face_status(face.get()));
  return face;
}

}  // namespace

// Case matters: "run.PNG" has no format.
std::optional<PictureFormat> picture_format(std::string_view file) {
  if (file.ends_with(".svg")) return PictureFormat::svg;
  if (file.ends_with(".png")) return PictureFormat::png;
  return std::nullopt;
}

std::string plot_run(const kernel::RunRecord& run, PictureFormat format) {
  const std::vector<Series> series = series_of(run);
  // At least one, so that a run without any series still gets a height of 336 and the unsigned
  // `panels - 1` cannot wrap. Two panels make 600.
  const std::size_t panels = std::max<std::size_t>(series.size(), 1);
  const double height = top + static_cast<double>(panels) * panel_height +
                        static_cast<double>(panels - 1) * gap + bottom;
  // Sample times count from the start of the run, whereas `ended_ms` is on the clock of
  // `started_ms`, hence the subtraction. The later of last sample and end sets the axis.
  double end_s = run.samples.empty() ? 0 : static_cast<double>(run.samples.back().t_ms) / 1000.0;
  if (run.ended_ms)
    end_s = std::max(end_s, static_cast<double>(*run.ended_ms - run.started_ms) / 1000.0);
  // Two percent of margin keep the end mark off the frame: a run of 1200 s gets an axis of 1224 s.
  const TimeAxis axis = time_axis(end_s * 1.02);

  // Must be declared before the surface: locals go in reverse order, and an SVG surface destroyed
  // by an exception may still write into it.
  std::string bytes;
  const bool svg = format == PictureFormat::svg;
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
      svg ? cairo_svg_surface_create_for_stream(append_bytes, &bytes, width, height)
          : cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(width),
                                       static_cast<int>(height)),
      cairo_surface_destroy);
  throw_on_failure(cairo_surface_status(surface.get()));
  const auto font = sans_serif();
  std::unique_ptr<cairo_t, decltype(&cairo_destroy)> context(cairo_create(surface.get()),
                                                             cairo_destroy);
  cairo_t* cr = context.get();
  // A new RGB24 image is black and an SVG has no ground at all.
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_font_face(cr, font.get());

  set_colour(cr, ink);
  text_at(cr, left, 24,
          fmt::format("{} {} · {} · {}", run.instrument_type, run.serial_number, run.front_end,
                      kernel::iso_utc(run.started_ms).substr(0, 19) + " UTC"),
          15);
  text_at(
      cr, left, 42,
      fmt::format("run {} · set {} · {}", run.id, kernel::set_text(run.set), kernel::end_word(run)),
      12);

  Plot plot(cr, run, axis);
  double y = top;
  for (std::size_t i = 0; i < series.size(); ++i) {
    plot.panel(series[i], y, i + 1 == series.size());
    y += panel_height + gap;
  }
  // The lower edge of the last panel, without the gap added after it: 550 with two panels.
  const double last = y - gap;
  for (const kernel::RecordedWarning& warning : run.warnings) {
    plot.mark(static_cast<double>(warning.at_ms) / 1000.0, warning_colour, warning.code, top, last,
              true);
  }
  if (run.ended_ms) {
    plot.mark(static_cast<double>(*run.ended_ms - run.started_ms) / 1000.0,
              end_colour(kernel::end_word(run)), kernel::end_word(run), top, last, false);
  }
  set_colour(cr, ink);
  text_at(cr, left + (width - left - right) / 2, last + 40, fmt::format("time ({})", axis.name), 13,
          0.5);

  context.reset();
  if (svg) {
    // Cairo completes the SVG stream only on finishing the surface, so the bytes are whole, and a
    // write failure is known, only after this call.
    cairo_surface_finish(surface.get());
    throw_on_failure(cairo_surface_status(surface.get()));
  } else {
    throw_on_failure(cairo_surface_write_to_png_stream(surface.get(), append_bytes, &bytes));
  }
  return bytes;
}

}  // namespace zelvo::plot
