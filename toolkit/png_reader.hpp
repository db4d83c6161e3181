// Reading PNG files into memory with libpng, whatever their colour type and bit depth.
//
// Thread safety: read_png keeps no state; any thread may call it.
#pragma once

#include <filesystem>

#include "toolkit/rgba_image.hpp"

namespace zelvo::toolkit {

/// Reads the PNG file at `path` as 8-bit RGBA with straight alpha: palettes, grey, missing
/// alpha (opaque) and 16-bit channels are converted; 8-bit RGBA pixels come out as stored.
/// Throws std::runtime_error naming the path when the file cannot be opened, is not a PNG, is
/// cut off or corrupt, or holds more than 2^26 pixels.
RgbaImage read_png(const std::filesystem::path& path);

/// read_png into `picture`, whose buffer is reused: reading many pictures into one spares each
/// the page faults and zero-filling of a fresh buffer. On failure `picture` is left empty.
void read_png(const std::filesystem::path& path, RgbaImage& picture);

}  // namespace zelvo::toolkit
