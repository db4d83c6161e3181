// scale_lanczos3: two one-dimensional passes in single-precision floating point, across then
// down, on premultiplied RGBA.
//
// Each pass first works out, for every output pixel, the run of source pixels under the kernel
// and their weights (normalised to a sum of one; taps beyond an edge are added to the edge
// pixel, which repeats the edge). The inner loops then only multiply and add four channels at
// a time, which the compiler turns into vector instructions. Nothing is rounded or clipped
// between the passes, so the kernel's negative lobes survive on thin strokes; only the final
// values are clipped to 0..255.
#include "toolkit/lanczos_scale.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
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

// Buffers of floats left uninitialised: every value is written before it is read.
using Floats = std::unique_ptr<float[]>;
Floats make_floats(std::size_t count) { return Floats(new float[count]); }

// One row of straight 8-bit RGBA as premultiplied floats (0..255).
void premultiply_row(const unsigned char* pixels, int width, float* row) {
  for (int x = 0; x < width; ++x, pixels += kChannels, row += kChannels) {
    const float alpha = pixels[3];
    const float over = alpha / 255.0F;
    row[0] = pixels[0] * over;
    row[1] = pixels[1] * over;
    row[2] = pixels[2] * over;
    row[3] = alpha;
  }
}

// The horizontal pass over one row.
void convolve_row(const float* row, const Taps& taps, int width, float* out) {
  for (int x = 0; x < width; ++x, out += kChannels) {
    const float* source = row + static_cast<std::ptrdiff_t>(taps.first[x]) * kChannels;
    const float* weights = &taps.weights[static_cast<std::size_t>(x) * taps.count];
    float sum[kChannels] = {0, 0, 0, 0};
    for (int k = 0; k < taps.count; ++k, source += kChannels)
      for (int c = 0; c < kChannels; ++c) sum[c] += weights[k] * source[c];
    for (int c = 0; c < kChannels; ++c) out[c] = sum[c];
  }
}

unsigned char to_byte(float value) {
  return static_cast<unsigned char>(std::clamp(value, 0.0F, 255.0F) + 0.5F);
}

// One row of premultiplied floats as straight 8-bit RGBA. The colours are divided by alpha as
// filtered, before alpha is clipped: next to an opaque edge the kernel's lobes lift alpha above
// full scale and the colours with it, and their ratio is the colour.
void straighten_row(const float* row, int width, unsigned char* pixels) {
  for (int x = 0; x < width; ++x, row += kChannels, pixels += kChannels) {
    const float alpha = row[3];
    if (alpha < 0.5F) {
      pixels[0] = pixels[1] = pixels[2] = pixels[3] = 0;
      continue;
    }
    const float over = 255.0F / alpha;
    pixels[0] = to_byte(row[0] * over);
    pixels[1] = to_byte(row[1] * over);
    pixels[2] = to_byte(row[2] * over);
    pixels[3] = to_byte(alpha);
  }
}

}  // namespace

RgbaImage scale_lanczos3(const RgbaImage& source, int width, int height) {
  if (width <= 0 || height <= 0 || source.width <= 0 || source.height <= 0)
    return {.width = std::max(width, 0), .height = std::max(height, 0)};
  const Taps across = taps_for(source.width, width);
  const Taps down = taps_for(source.height, height);
  const std::size_t row_floats = static_cast<std::size_t>(width) * kChannels;

  // Across: every source row, premultiplied, into `rows` (width x source height).
  const Floats row = make_floats(static_cast<std::size_t>(source.width) * kChannels);
  const Floats rows = make_floats(row_floats * source.height);
  for (int y = 0; y < source.height; ++y) {
    premultiply_row(&source.rgba[static_cast<std::size_t>(y) * source.width * kChannels],
                    source.width, row.get());
    convolve_row(row.get(), across, width, &rows[row_floats * y]);
  }

  // Down: each output row sums whole rows of `rows`.
  RgbaImage result{
      .width = width, .height = height, .rgba = std::vector<unsigned char>(row_floats * height)};
  const Floats sum = make_floats(row_floats);
  for (int y = 0; y < height; ++y) {
    const float* weights = &down.weights[static_cast<std::size_t>(y) * down.count];
    const float* first = &rows[row_floats * down.first[y]];
    std::fill_n(sum.get(), row_floats, 0.0F);
    for (int k = 0; k < down.count; ++k) {
      const float weight = weights[k];
      const float* line = first + row_floats * k;
      for (std::size_t i = 0; i < row_floats; ++i) sum[i] += weight * line[i];
    }
    straighten_row(sum.get(), width, &result.rgba[row_floats * y]);
  }
  return result;
}

}  // namespace zelvo::toolkit
