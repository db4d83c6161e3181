// open_image over libvips: decode, normalise to 8-bit RGBA, resample, hand to Tk in memory.
#include "toolkit/image_loader.hpp"

#include <vips/vips.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace zelvo::toolkit {

namespace {

struct ImageUnref {
  void operator()(VipsImage* image) const { g_object_unref(image); }
};
using VipsImagePtr = std::unique_ptr<VipsImage, ImageUnref>;

[[noreturn]] void throw_vips_error(const std::string& path) {
  std::string message = "cannot read image " + path + ": " + vips_error_buffer();
  vips_error_clear();
  throw std::runtime_error(message);
}

void start_vips() {
  static std::once_flag started;
  std::call_once(started, [] {
    if (VIPS_INIT("zelvo") != 0) throw std::runtime_error("libvips cannot start");
  });
}

// Runs one libvips operation that writes its result to `out`; takes ownership of the result.
template <class Operation>
VipsImagePtr step(const std::string& path, Operation operation) {
  VipsImage* out = nullptr;
  if (operation(&out) != 0) throw_vips_error(path);
  return VipsImagePtr(out);
}

VipsImagePtr to_rgba8(const std::string& path, VipsImagePtr image) {
  image = step(path, [&](VipsImage** out) {
    return vips_colourspace(image.get(), out, VIPS_INTERPRETATION_sRGB, nullptr);
  });
  if (!vips_image_hasalpha(image.get()))
    image = step(path, [&](VipsImage** out) {
      return vips_bandjoin_const1(image.get(), out, 255.0, nullptr);
    });
  return step(path, [&](VipsImage** out) {
    return vips_cast(image.get(), out, VIPS_FORMAT_UCHAR, nullptr);
  });
}

// Lanczos3 resampling to exactly `width` x `height`, on premultiplied alpha.
VipsImagePtr resample(const std::string& path, VipsImagePtr image, int width, int height) {
  const double x_factor = static_cast<double>(width) / vips_image_get_width(image.get());
  const double y_factor = static_cast<double>(height) / vips_image_get_height(image.get());
  image = step(path, [&](VipsImage** out) { return vips_premultiply(image.get(), out, nullptr); });
  image = step(path, [&](VipsImage** out) {
    return vips_resize(image.get(), out, x_factor, "vscale", y_factor, "kernel",
                       VIPS_KERNEL_LANCZOS3, nullptr);
  });
  image =
      step(path, [&](VipsImage** out) { return vips_unpremultiply(image.get(), out, nullptr); });
  image = step(path, [&](VipsImage** out) { return vips_rint(image.get(), out, nullptr); });
  image = step(path, [&](VipsImage** out) {
    return vips_cast(image.get(), out, VIPS_FORMAT_UCHAR, nullptr);
  });
  if (vips_image_get_width(image.get()) != width || vips_image_get_height(image.get()) != height)
    image = step(path, [&](VipsImage** out) {
      return vips_embed(image.get(), out, 0, 0, width, height, "extend", VIPS_EXTEND_COPY, nullptr);
    });
  return image;
}

}  // namespace

Image open_image(TkApp& root, FrameScale scale, const std::string& path) {
  std::error_code error;
  if (!std::filesystem::exists(path, error)) {
    std::cout << "Image: " << path << " not found. Exit program." << std::endl;
    std::exit(0);
  }
  start_vips();
  VipsImagePtr image(vips_image_new_from_file(path.c_str(), nullptr));
  if (!image) throw_vips_error(path);
  image = to_rgba8(path, std::move(image));

  const int width = vips_image_get_width(image.get()) * scale.numerator / scale.denominator;
  const int height = vips_image_get_height(image.get()) * scale.numerator / scale.denominator;
  if (scale != FrameScale::one() && width > 0 && height > 0)
    image = resample(path, std::move(image), width, height);
  if (width == 0 || height == 0) return root.create_photo(width, height, nullptr);

  std::size_t size = 0;
  std::unique_ptr<void, decltype(&g_free)> pixels(vips_image_write_to_memory(image.get(), &size),
                                                  &g_free);
  if (!pixels) throw_vips_error(path);
  return root.create_photo(width, height, static_cast<const unsigned char*>(pixels.get()));
}

}  // namespace zelvo::toolkit
