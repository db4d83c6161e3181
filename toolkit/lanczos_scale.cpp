// scale_lanczos3: premultiply into pixman's a8r8g8b8 words, filter the rows and then the
// columns with a one-dimensional Lanczos3 convolution each (12 taps per pixel and pass at one
// half instead of 144 for the two-dimensional filter), and take the premultiplication off again.
//
// Alpha is stored at 4/5 of its value while it is filtered. The kernel's positive lobes make
// the filtered alpha overshoot next to an edge (by up to about a fifth at a corner); clipped at
// full scale, the overshoot would leave the colour channels, which overshoot with it, without
// their share of alpha, and a bright fringe would show along every opaque edge. With the
// headroom the ratio of colour to alpha survives, and only the final alpha is clipped.
#include "toolkit/lanczos_scale.hpp"

#include <pixman.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

namespace zelvo::toolkit {

namespace {

constexpr int kAlphaOne = 204;  // full opacity while filtering: 4/5 of 255

// Phases of the filter per source pixel: 64 keep the kernel within 1/128 pixel of every output
// position, which factors such as 9/28 need.
constexpr int kSubsampleBits = 6;

struct ImageUnref {
  void operator()(pixman_image_t* image) const { pixman_image_unref(image); }
};
using PixmanImage = std::unique_ptr<pixman_image_t, ImageUnref>;

struct ParamsFree {
  void operator()(pixman_fixed_t* params) const { std::free(params); }  // pixman's allocation
};

std::uint8_t clip(int value) { return static_cast<std::uint8_t>(value > 255 ? 255 : value); }

// Conversions between straight 8-bit RGBA and the premultiplied words with alpha headroom,
// looked up by alpha and value.
struct AlphaTables {
  std::array<std::uint8_t, 256> filtered_alpha{};
  std::array<std::array<std::uint8_t, 256>, 256> premultiply{};    // [alpha][value]
  std::array<std::uint8_t, 256> shown_alpha{};                     // [filtered alpha]
  std::array<std::array<std::uint8_t, 256>, 256> unpremultiply{};  // [filtered alpha][value]

  AlphaTables() {
    for (int alpha = 0; alpha < 256; ++alpha) {
      filtered_alpha[alpha] = static_cast<std::uint8_t>((alpha * kAlphaOne + 127) / 255);
      shown_alpha[alpha] = clip((alpha * 255 + kAlphaOne / 2) / kAlphaOne);
      for (int value = 0; value < 256; ++value) {
        premultiply[alpha][value] =
            static_cast<std::uint8_t>((value * alpha * kAlphaOne + 255 * 255 / 2) / (255 * 255));
        unpremultiply[alpha][value] = alpha == 0 ? 0 : clip((value * 255 + alpha / 2) / alpha);
      }
    }
  }
};

const AlphaTables& alpha_tables() {
  static const AlphaTables tables;
  return tables;
}

// Buffers of 32-bit words, left uninitialised: every word is written before it is read.
using Words = std::unique_ptr<std::uint32_t[]>;
Words make_words(int width, int height) {
  return Words(new std::uint32_t[static_cast<std::size_t>(width) * height]);
}

Words premultiplied(const RgbaImage& source) {
  const AlphaTables& tables = alpha_tables();
  Words words = make_words(source.width, source.height);
  const unsigned char* pixel = source.rgba.data();
  const std::size_t count = static_cast<std::size_t>(source.width) * source.height;
  for (std::size_t i = 0; i < count; ++i, pixel += 4) {
    const auto& times_alpha = tables.premultiply[pixel[3]];
    words[i] = std::uint32_t{tables.filtered_alpha[pixel[3]]} << 24 |
               std::uint32_t{times_alpha[pixel[0]]} << 16 |
               std::uint32_t{times_alpha[pixel[1]]} << 8 | times_alpha[pixel[2]];
  }
  return words;
}

RgbaImage straight(const std::uint32_t* words, int width, int height) {
  const AlphaTables& tables = alpha_tables();
  const std::size_t count = static_cast<std::size_t>(width) * height;
  RgbaImage result{.width = width, .height = height, .rgba = std::vector<unsigned char>(count * 4)};
  unsigned char* pixel = result.rgba.data();
  for (std::size_t i = 0; i < count; ++i, pixel += 4) {
    const std::uint32_t word = words[i];
    const auto& over_alpha = tables.unpremultiply[word >> 24];
    pixel[0] = over_alpha[(word >> 16) & 0xff];
    pixel[1] = over_alpha[(word >> 8) & 0xff];
    pixel[2] = over_alpha[word & 0xff];
    pixel[3] = tables.shown_alpha[word >> 24];
  }
  return result;
}

PixmanImage wrap(std::uint32_t* words, int width, int height) {
  PixmanImage image(pixman_image_create_bits(PIXMAN_a8r8g8b8, width, height, words, width * 4));
  if (!image) throw std::bad_alloc();
  return image;
}

// Resamples `source` into `target` along one axis, from `from` to `to` pixels across
// (horizontal) or down; the other axis keeps its size.
void convolve(pixman_image_t* source, pixman_image_t* target, bool horizontal, int from, int to) {
  const pixman_fixed_t factor = pixman_double_to_fixed(static_cast<double>(from) / to);
  const pixman_fixed_t x_factor = horizontal ? factor : pixman_fixed_1;
  const pixman_fixed_t y_factor = horizontal ? pixman_fixed_1 : factor;
  // The filter along an axis is a reconstruction kernel convolved with a sampling kernel that
  // is stretched by the factor: an impulse with Lanczos3 gives Lanczos3 three output pixels
  // wide on each side; a box with an impulse gives the single tap that leaves an axis alone.
  const std::array<pixman_kernel_t, 2> lanczos{PIXMAN_KERNEL_IMPULSE, PIXMAN_KERNEL_LANCZOS3};
  const std::array<pixman_kernel_t, 2> identity{PIXMAN_KERNEL_BOX, PIXMAN_KERNEL_IMPULSE};
  const auto& x_kernels = horizontal ? lanczos : identity;
  const auto& y_kernels = horizontal ? identity : lanczos;
  int count = 0;
  const std::unique_ptr<pixman_fixed_t, ParamsFree> params(
      pixman_filter_create_separable_convolution(
          &count, x_factor, y_factor, x_kernels[0], y_kernels[0], x_kernels[1], y_kernels[1],
          horizontal ? kSubsampleBits : 0, horizontal ? 0 : kSubsampleBits));
  if (!params) throw std::bad_alloc();
  pixman_transform_t transform;
  pixman_transform_init_scale(&transform, x_factor, y_factor);
  if (!pixman_image_set_transform(source, &transform) ||
      !pixman_image_set_filter(source, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params.get(), count))
    throw std::bad_alloc();
  // Outside the picture its edge pixels repeat.
  pixman_image_set_repeat(source, PIXMAN_REPEAT_PAD);
  pixman_image_composite32(PIXMAN_OP_SRC, source, nullptr, target, 0, 0, 0, 0, 0, 0,
                           pixman_image_get_width(target), pixman_image_get_height(target));
}

}  // namespace

RgbaImage scale_lanczos3(const RgbaImage& source, int width, int height) {
  if (width <= 0 || height <= 0 || source.width <= 0 || source.height <= 0)
    return {.width = std::max(width, 0), .height = std::max(height, 0)};
  Words words = premultiplied(source);
  Words rows = make_words(width, source.height);
  Words result = make_words(width, height);
  {
    const PixmanImage from = wrap(words.get(), source.width, source.height);
    const PixmanImage across = wrap(rows.get(), width, source.height);
    const PixmanImage down = wrap(result.get(), width, height);
    convolve(from.get(), across.get(), true, source.width, width);
    convolve(across.get(), down.get(), false, source.height, height);
  }
  return straight(result.get(), width, height);
}

}  // namespace zelvo::toolkit
