// Resampling pictures to the window's size with the Lanczos3 kernel, in two one-dimensional
// passes in floating point.
//
// The colours are premultiplied by alpha while they are filtered, so transparent pixels, whose
// colour does not show, do not bleed into the visible edges of a drawing. The kernel spans three
// lobes of the output pixel size on each side (12 source pixels at one half), and the edges
// repeat their outermost pixels, as libvips' Lanczos3 reduce does.
//
// Thread safety: keeps no state; any thread may call it.
#pragma once

#include "toolkit/frame_scale.hpp"
#include "toolkit/rgba_image.hpp"

namespace zelvo::toolkit {

/// The size of a picture of `width` x `height` pixels shown at `scale`: each side times the
/// scale, cut to a whole number.
constexpr int scaled_size(int pixels, FrameScale scale) {
  return pixels * scale.numerator / scale.denominator;
}

/// `source` resampled to `width` x `height` pixels with the Lanczos3 kernel on premultiplied
/// alpha. Either side 0 gives an empty picture. Throws std::bad_alloc when memory runs out.
RgbaImage scale_lanczos3(const RgbaImage& source, int width, int height);

}  // namespace zelvo::toolkit
