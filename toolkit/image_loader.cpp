// load_picture and open_image: read, scale when the window is not at full size, hand to Tk.
#include "toolkit/image_loader.hpp"

#include <cstdlib>
#include <filesystem>
#include <utility>

#include "support/console.hpp"
#include "toolkit/lanczos_scale.hpp"
#include "toolkit/png_reader.hpp"

namespace zelvo::toolkit {

RgbaImage load_picture(const std::string& path, FrameScale scale) {
  // A fresh loader per call shares no buffer, which lets this run on any thread.
  return PictureLoader().load(path, scale);
}

RgbaImage PictureLoader::load(const std::string& path, FrameScale scale) {
  read_png(path, decoded_);
  // At full size the pixels move out to the caller and the buffer goes with them; only the scaled
  // path keeps it for the next picture.
  if (scale == FrameScale::one()) return std::exchange(decoded_, {});
  return scale_lanczos3(decoded_, scaled_size(decoded_.width, scale),
                        scaled_size(decoded_.height, scale));
}

Image make_photo(TkApp& root, const RgbaImage& picture, const PhotoOptions& options) {
  // An empty picture passes null rather than a pointer into an empty vector.
  return root.create_photo(picture.width, picture.height,
                           picture.rgba.empty() ? nullptr : picture.rgba.data(), options);
}

Image open_image(TkApp& root, FrameScale scale, const std::string& path) {
  std::error_code error;
  // With an error code, exists returns false instead of throwing, so a path that cannot be checked
  // also counts as not found.
  if (!std::filesystem::exists(path, error)) {
    support::console().info("Image: {} not found. Exit program.", path);
    std::exit(0);
  }
  return make_photo(root, load_picture(path, scale));
}

}  // namespace zelvo::toolkit
