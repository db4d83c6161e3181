// read_png over libpng's simplified reading interface, which reports errors as text instead of
// jumping out of the caller with longjmp.
#include "toolkit/png_reader.hpp"

#include <png.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace zelvo::toolkit {

namespace {

// Far above any picture of a panel window, far below a size that could exhaust memory.
constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 26;

[[noreturn]] void fail(const std::filesystem::path& path, const std::string& reason) {
  throw std::runtime_error("cannot read image " + path.string() + ": " + reason);
}

}  // namespace

RgbaImage read_png(const std::filesystem::path& path) {
  RgbaImage picture;
  read_png(path, picture);
  return picture;
}

void read_png(const std::filesystem::path& path, RgbaImage& picture) {
  // The buffer keeps its size until the new one is known: only what it grows by is zeroed.
  picture.width = picture.height = 0;
  const auto give_up = [&](const std::string& reason) {
    picture.rgba.clear();
    fail(path, reason);
  };
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  // On failure libpng has already released what it allocated for `image`.
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) give_up(image.message);
  if (std::uint64_t{image.width} * image.height > kMaxPixels) {
    png_image_free(&image);
    give_up("picture too large");
  }
  image.format = PNG_FORMAT_RGBA;
  picture.rgba.resize(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, picture.rgba.data(), 0, nullptr) == 0)
    give_up(image.message);
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
}

}  // namespace zelvo::toolkit
