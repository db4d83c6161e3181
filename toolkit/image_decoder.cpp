// decode_image over libvips: decode, normalise to 8-bit RGBA, resample, copy out.
#include "toolkit/image_decoder.hpp"

#include <vips/vips.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace zelvo::toolkit {

namespace {

struct ImageUnref {
  void operator()(VipsImage* image) const { g_object_unref(image); }
};
using VipsImagePtr = std::unique_ptr<VipsImage, ImageUnref>;

// Copies the text before clearing: libvips gathers messages in one shared buffer, so without the
// clear the next failure would repeat this one.
[[noreturn]] void throw_vips_error(const std::string& path) {
  std::string message = "cannot read image " + path + ": " + vips_error_buffer();
  vips_error_clear();
  throw std::runtime_error(message);
}

std::once_flag vips_started;
bool vips_running = false;  // written once under vips_started

void start_vips() {
  // If the start throws, call_once leaves the flag unset and the next decode tries again.
  std::call_once(vips_started, [] {
    if (VIPS_INIT("zelvo") != 0) throw std::runtime_error("libvips cannot start");
    vips_running = true;
  });
}

// Runs one libvips operation that writes its result to `out`; takes ownership of the result.
template <class Operation>
VipsImagePtr step(const std::string& path, Operation operation) {
  // A nonzero status becomes an exception, so each later step can rely on a non-null image.
  VipsImage* out = nullptr;
  if (operation(&out) != 0) throw_vips_error(path);
  return VipsImagePtr(out);
}

VipsImagePtr to_rgba8(const std::string& path, VipsImagePtr image) {
  // The lambda reads the old image while the step runs; the assignment then drops that reference,
  // and libvips keeps its own on whatever the result still needs.
  image = step(path, [&](VipsImage** out) {
    return vips_colourspace(image.get(), out, VIPS_INTERPRETATION_sRGB, nullptr);
  });
  // Opaque alpha is added where the file has none, since callers expect four bytes per pixel.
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
  // Factors come from the truncated target, not the scale: 101 pixels at one half become 50, a
  // factor of 50/101.
  const double x_factor = static_cast<double>(width) / vips_image_get_width(image.get());
  const double y_factor = static_cast<double>(height) / vips_image_get_height(image.get());
  image = step(path, [&](VipsImage** out) { return vips_premultiply(image.get(), out, nullptr); });
  image = step(path, [&](VipsImage** out) {
    return vips_resize(image.get(), out, x_factor, "vscale", y_factor, "kernel",
                       VIPS_KERNEL_LANCZOS3, nullptr);
  });
  image =
      step(path, [&](VipsImage** out) { return vips_unpremultiply(image.get(), out, nullptr); });
  // The cast drops fractions, so round first: 127.6 becomes 128, not 127.
  image = step(path, [&](VipsImage** out) { return vips_rint(image.get(), out, nullptr); });
  image = step(path, [&](VipsImage** out) {
    return vips_cast(image.get(), out, VIPS_FORMAT_UCHAR, nullptr);
  });
  // Should the resize's own rounding miss the target size, this trims the surplus or repeats the
  // edge pixels.
  if (vips_image_get_width(image.get()) != width || vips_image_get_height(image.get()) != height)
    image = step(path, [&](VipsImage** out) {
      return vips_embed(image.get(), out, 0, 0, width, height, "extend", VIPS_EXTEND_COPY, nullptr);
    });
  return image;
}

}  // namespace

DecodedImage decode_image(const std::string& path, FrameScale scale) {
  start_vips();
  VipsImagePtr image(vips_image_new_from_file(path.c_str(), nullptr));
  if (!image) throw_vips_error(path);
  image = to_rgba8(path, std::move(image));

  // Multiplying before dividing keeps the integer arithmetic exact until the final truncation: 101
  // at one third is 101 / 3 = 33.
  DecodedImage decoded{
      .width = vips_image_get_width(image.get()) * scale.numerator / scale.denominator,
      .height = vips_image_get_height(image.get()) * scale.numerator / scale.denominator};
  // A side can truncate to nothing (2 pixels at one third); the result then carries its size and
  // no pixels.
  if (decoded.width == 0 || decoded.height == 0) return decoded;
  if (scale != FrameScale::one())
    image = resample(path, std::move(image), decoded.width, decoded.height);

  std::size_t size = 0;
  // libvips evaluates lazily, so damaged pixel data may only be reported here. The buffer belongs
  // to GLib, hence g_free.
  std::unique_ptr<void, decltype(&g_free)> pixels(vips_image_write_to_memory(image.get(), &size),
                                                  &g_free);
  if (!pixels) throw_vips_error(path);
  decoded.rgba.resize(size);
  std::memcpy(decoded.rgba.data(), pixels.get(), size);
  return decoded;
}

void stop_image_decoder() {
  // Skipped when no decode ever started libvips. The once flag stays spent, so a later decode
  // would not start it again.
  if (vips_running) vips_shutdown();
}

}  // namespace zelvo::toolkit
