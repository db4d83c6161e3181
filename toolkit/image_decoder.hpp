// Decoding the program's pictures with libvips: read a PNG file, scale it to the window and
// return its pixels as 8-bit RGBA in memory. Used by the image decoder program
// (zelvo_image_decoder), which runs beside the panel so that the panel itself never loads
// libvips.
//
// Thread safety: decode_image may be called from one thread at a time.
#pragma once

#include <string>
#include <vector>

#include "toolkit/frame_scale.hpp"

namespace zelvo::toolkit {

/// A decoded picture: tightly packed 8-bit RGBA rows, top row first.
struct DecodedImage {
  int width = 0;   ///< pixels
  int height = 0;  ///< pixels
  std::vector<unsigned char> rgba{};
};

/// Decodes a picture file (PNG) to trunc(width x scale) by trunc(height x scale) pixels. A
/// scale other than exactly one resamples with the Lanczos3 kernel on premultiplied alpha, so
/// transparent edges do not darken; a scale of one keeps the file's pixels. Pictures come out
/// as 8-bit RGBA whatever their format in the file. Throws std::runtime_error when the file
/// cannot be read or decoded.
DecodedImage decode_image(const std::string& path, FrameScale scale);

/// Releases libvips' caches and threads; call once, after the last decode_image.
void stop_image_decoder();

}  // namespace zelvo::toolkit
