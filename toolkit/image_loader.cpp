// load_picture and open_image: read, scale when the window is not at full size, hand to Tk.
#include "toolkit/image_loader.hpp"

#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "toolkit/lanczos_scale.hpp"
#include "toolkit/png_reader.hpp"

namespace zelvo::toolkit {

RgbaImage load_picture(const std::string& path, FrameScale scale) {
  RgbaImage picture = read_png(path);
  if (scale == FrameScale::one()) return picture;
  return scale_lanczos3(picture, scaled_size(picture.width, scale),
                        scaled_size(picture.height, scale));
}

Image make_photo(TkApp& root, const RgbaImage& picture, const PhotoOptions& options) {
  return root.create_photo(picture.width, picture.height,
                           picture.rgba.empty() ? nullptr : picture.rgba.data(), options);
}

Image open_image(TkApp& root, FrameScale scale, const std::string& path) {
  std::error_code error;
  if (!std::filesystem::exists(path, error)) {
    std::cout << "Image: " << path << " not found. Exit program." << std::endl;
    std::exit(0);
  }
  return make_photo(root, load_picture(path, scale));
}

}  // namespace zelvo::toolkit
