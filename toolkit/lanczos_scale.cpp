// scale_lanczos3: two one-dimensional passes in single-precision floating point, across then
// down, on premultiplied RGBA, a pixel's four channels at a time.
//
// Each pass first works out, for every output pixel, the run of source pixels under the kernel
// and their weights (normalised to a sum of one; taps beyond an edge are added to the edge
// pixel, which repeats the edge). The inner loops then only multiply and add. The vertical pass
// keeps only the filtered rows under the kernel. Nothing is rounded or clipped between the
// passes, so the kernel's negative lobes survive on thin strokes; only the final values are
// clipped to 0..255.
#include "toolkit/lanczos_scale.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

namespace zelvo::toolkit {

namespace {

constexpr int kChannels = 4;
constexpr double kLobes = 3.0;

double lanczos3(double x) {
  if (x == 0.0) return 1.0;
  if (x <= -kLobes || x >= kLobes) return 0.0;
  const double pi_x = std::numbers::pi * x;
  return kLobes * std::sin(pi_x) * std::sin(pi_x / kLobes) / (pi_x * pi_x);
}

// The source pixels under the kernel for each output pixel along one axis: output i reads
// `count` pixels from `first[i]` with weights `weights[i * count ...]` (zeros past its own run).
struct Taps {
  int count = 0;
  std::vector<int> first;
  std::vector<float> weights;
};

Taps taps_for(int from, int to) {
  const double factor = static_cast<double>(from) / to;
  // A reduction stretches the kernel over `factor` source pixels per lobe; an enlargement
  // interpolates with the kernel as it is.
  const double stretch = std::max(factor, 1.0);
  const double reach = kLobes * stretch;
  Taps taps;
  taps.count = std::min(static_cast<int>(std::ceil(2 * reach)) + 1, from);
  taps.first.resize(static_cast<std::size_t>(to));
  taps.weights.assign(static_cast<std::size_t>(to) * taps.count, 0.0F);
  // The kernel's values from the first source pixel under it on; at one half or one third every
  // output pixel sits at the same offset from its first source pixel, so they are computed once.
  std::vector<double> kernel;
  double kernel_offset = -1.0;
  double kernel_sum = 0.0;
  std::vector<double> folded(static_cast<std::size_t>(taps.count));
  for (int i = 0; i < to; ++i) {
    // Pixel centres: output pixel i covers source pixels [i, i + 1) x factor.
    const double centre = (i + 0.5) * factor - 0.5;
    const int low = static_cast<int>(std::floor(centre - reach)) + 1;
    const int high = static_cast<int>(std::ceil(centre + reach)) - 1;
    if (centre - low != kernel_offset) {
      kernel_offset = centre - low;
      kernel.clear();
      kernel_sum = 0.0;
      for (int source = low; source <= high; ++source) {
        kernel.push_back(lanczos3((source - centre) / stretch));
        kernel_sum += kernel.back();
      }
    }
    // Taps beyond an edge fall on the edge pixel.
    const int first = std::clamp(low, 0, from - taps.count);
    std::fill(folded.begin(), folded.end(), 0.0);
    for (std::size_t j = 0; j < kernel.size(); ++j) {
      const int source = std::clamp(low + static_cast<int>(j), 0, from - 1);
      folded[static_cast<std::size_t>(std::clamp(source - first, 0, taps.count - 1))] += kernel[j];
    }
    taps.first[static_cast<std::size_t>(i)] = first;
    float* weights = &taps.weights[static_cast<std::size_t>(i) * taps.count];
    for (int k = 0; k < taps.count; ++k) weights[k] = static_cast<float>(folded[k] / kernel_sum);
  }
  return taps;
}

// One pixel's four premultiplied channels in one vector register. GCC and Clang turn the
// arithmetic on it into single SIMD instructions.
using Pixel = float __attribute__((vector_size(4 * sizeof(float))));

// Buffers of pixels left uninitialised: every value is written before it is read.
using Pixels = std::unique_ptr<Pixel[]>;
Pixels make_pixels(std::size_t count) { return Pixels(new Pixel[count]); }

using Bytes = unsigned char __attribute__((vector_size(kChannels)));

// One row of straight 8-bit RGBA as premultiplied pixels (0..255).
void premultiply_row(const unsigned char* rgba, int width, Pixel* row) {
  for (int x = 0; x < width; ++x, rgba += kChannels) {
    Bytes bytes;
    std::memcpy(&bytes, rgba, sizeof bytes);
    const Pixel pixel = __builtin_convertvector(bytes, Pixel);
    const float over = pixel[3] / 255.0F;
    row[x] = pixel * Pixel{over, over, over, 1.0F};
  }
}

// A run of pixels [begin, end) of a row; empty when begin == end.
struct Span {
  int begin = 0;
  int end = 0;
  bool empty() const { return begin >= end; }
};

Span span_union(Span a, Span b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return {std::min(a.begin, b.begin), std::max(a.end, b.end)};
}

// The run from the first to the last pixel of an 8-bit RGBA row that is not fully transparent.
// Premultiplied, everything outside it is zero, and so is every sum over it.
Span visible_span(const unsigned char* rgba, int width) {
  Span span{0, width};
  while (span.begin < span.end && rgba[span.begin * kChannels + 3] == 0) ++span.begin;
  while (span.end > span.begin && rgba[(span.end - 1) * kChannels + 3] == 0) --span.end;
  return span;
}

// The output pixels whose taps reach into the source pixels `source` (the taps' first pixels
// never decrease from one output pixel to the next).
Span reached_by(const Taps& taps, Span source) {
  if (source.empty()) return {};
  const auto at = [&taps](int pixel) {
    return static_cast<int>(std::lower_bound(taps.first.begin(), taps.first.end(), pixel) -
                            taps.first.begin());
  };
  return {at(source.begin - taps.count + 1), at(source.end)};
}

// The sum of weights[k] x tap(k) for k < count, in four partial sums, so that each addition
// need not wait for the one before.
template <typename Tap>
Pixel weighted_sum(const float* weights, int count, Tap tap) {
  Pixel sum0{}, sum1{}, sum2{}, sum3{};
  int k = 0;
  for (; k + 4 <= count; k += 4) {
    sum0 += weights[k] * tap(k);
    sum1 += weights[k + 1] * tap(k + 1);
    sum2 += weights[k + 2] * tap(k + 2);
    sum3 += weights[k + 3] * tap(k + 3);
  }
  for (; k < count; ++k) sum0 += weights[k] * tap(k);
  return (sum0 + sum1) + (sum2 + sum3);
}

// The horizontal pass over the output pixels `out` of one row.
void convolve_row(const Pixel* row, const Taps& taps, Span out, Pixel* pixels) {
  for (int x = out.begin; x < out.end; ++x) {
    const Pixel* source = row + taps.first[static_cast<std::size_t>(x)];
    pixels[x] = weighted_sum(&taps.weights[static_cast<std::size_t>(x) * taps.count], taps.count,
                             [source](int k) { return source[k]; });
  }
}

unsigned char to_byte(float value) {
  return static_cast<unsigned char>(std::clamp(value, 0.0F, 255.0F) + 0.5F);
}

// One row of premultiplied pixels as straight 8-bit RGBA. The colours are divided by alpha as
// filtered, before alpha is clipped: next to an opaque edge the kernel's lobes lift alpha above
// full scale and the colours with it, and their ratio is the colour.
void straighten_row(const Pixel* row, int width, unsigned char* rgba) {
  for (int x = 0; x < width; ++x, rgba += kChannels) {
    const Pixel pixel = row[x];
    const float alpha = pixel[3];
    if (alpha < 0.5F) {
      rgba[0] = rgba[1] = rgba[2] = rgba[3] = 0;
      continue;
    }
    const float over = 255.0F / alpha;
    rgba[0] = to_byte(pixel[0] * over);
    rgba[1] = to_byte(pixel[1] * over);
    rgba[2] = to_byte(pixel[2] * over);
    rgba[3] = to_byte(alpha);
  }
}

// The rows of the horizontal pass that the vertical pass is reading: the last `count` source
// rows, each filtered across, in a ring. Output rows read ever later source rows, so each
// source row is filtered once, when the first output row under it needs it.
//
// Most of the panel's pictures are transparent around their drawing, so only the output pixels
// whose taps reach the visible part of a source row are computed; the rest of its slot in the
// ring is kept at zero.
class FilteredRows {
 public:
  FilteredRows(const RgbaImage& source, const Taps& across, int width, int count)
      : source_(source),
        across_(across),
        width_(width),
        count_(count),
        premultiplied_(make_pixels(static_cast<std::size_t>(source.width))),
        ring_(make_pixels(static_cast<std::size_t>(width) * count)),
        spans_(static_cast<std::size_t>(count)) {
    std::fill_n(ring_.get(), static_cast<std::size_t>(width) * count, Pixel{});
  }

  /// Source row `y` filtered across, zero outside `span`.
  struct Row {
    const Pixel* pixels;
    Span span;
  };

  /// Row `y`, valid while the rows asked for lie within `count` rows of each other.
  Row row(int y) {
    for (; next_ <= y; ++next_) filter(next_);
    return {slot(y), spans_[static_cast<std::size_t>(y % count_)]};
  }

 private:
  Pixel* slot(int y) { return &ring_[static_cast<std::size_t>(y % count_) * width_]; }

  void filter(int y) {
    const unsigned char* rgba =
        &source_.rgba[static_cast<std::size_t>(y) * source_.width * kChannels];
    const Span out = reached_by(across_, visible_span(rgba, source_.width));
    Pixel* pixels = slot(y);
    Span& kept = spans_[static_cast<std::size_t>(y % count_)];
    std::fill(pixels + kept.begin, pixels + kept.end, Pixel{});  // the slot's last row
    kept = out;
    if (out.empty()) return;
    // The source pixels under the taps of the output span.
    const int from = across_.first[static_cast<std::size_t>(out.begin)];
    const int to = across_.first[static_cast<std::size_t>(out.end - 1)] + across_.count;
    premultiply_row(rgba + static_cast<std::size_t>(from) * kChannels, to - from,
                    premultiplied_.get() + from);
    convolve_row(premultiplied_.get(), across_, out, pixels);
  }

  const RgbaImage& source_;
  const Taps& across_;
  int width_;
  int count_;
  int next_ = 0;  ///< the first source row not filtered yet
  Pixels premultiplied_;
  Pixels ring_;
  std::vector<Span> spans_;  ///< per slot of the ring, the pixels that may not be zero
};

}  // namespace

RgbaImage scale_lanczos3(const RgbaImage& source, int width, int height) {
  if (width <= 0 || height <= 0 || source.width <= 0 || source.height <= 0)
    return {.width = std::max(width, 0), .height = std::max(height, 0)};
  const Taps across = taps_for(source.width, width);
  const Taps down = taps_for(source.height, height);
  FilteredRows rows(source, across, width, down.count);

  // Down: each output row sums `down.count` filtered rows, over the pixels where any of them
  // may not be zero; the result stays zero (transparent) elsewhere.
  const std::size_t row_bytes = static_cast<std::size_t>(width) * kChannels;
  RgbaImage result{
      .width = width, .height = height, .rgba = std::vector<unsigned char>(row_bytes * height)};
  const Pixels sum = make_pixels(static_cast<std::size_t>(width));
  std::vector<const Pixel*> lines(static_cast<std::size_t>(down.count));
  for (int y = 0; y < height; ++y) {
    const int first = down.first[static_cast<std::size_t>(y)];
    rows.row(first + down.count - 1);  // filters every row up to the last one read
    Span span;
    for (int k = 0; k < down.count; ++k) {
      const FilteredRows::Row line = rows.row(first + k);
      lines[static_cast<std::size_t>(k)] = line.pixels;
      span = span_union(span, line.span);
    }
    const float* weights = &down.weights[static_cast<std::size_t>(y) * down.count];
    for (int x = span.begin; x < span.end; ++x)
      sum[x] = weighted_sum(weights, down.count,
                            [&lines, x](int k) { return lines[static_cast<std::size_t>(k)][x]; });
    straighten_row(sum.get() + span.begin, span.end - span.begin,
                   &result.rgba[row_bytes * y + static_cast<std::size_t>(span.begin) * kChannels]);
  }
  return result;
}

}  // namespace zelvo::toolkit
