// A picture in memory as the toolkit's picture functions pass it around: 8-bit RGBA, straight
// (not premultiplied) alpha, rows packed tightly, top row first.
#pragma once

#include <vector>

namespace zelvo::toolkit {

/// Pixels of a picture: width x height x 4 bytes, R, G, B, A per pixel.
struct RgbaImage {
  int width = 0;   ///< pixels
  int height = 0;  ///< pixels
  std::vector<unsigned char> rgba{};
};

}  // namespace zelvo::toolkit
