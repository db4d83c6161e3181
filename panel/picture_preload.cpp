// Reading the panel's pictures ahead of their photos.
#include "panel/picture_preload.hpp"

#include <algorithm>

namespace zelvo::panel {

PicturePreload::PicturePreload(std::filesystem::path folder, toolkit::FrameScale scale)
    : folder_(std::move(folder)), scale_(scale) {}

bool PicturePreload::load_next() {
  if (next_ == kPictureFiles.size()) return false;
  const std::size_t index = next_++;
  const std::filesystem::path path = folder_ / kPictureFiles[index];
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return true;
  try {
    pixels_[index] = toolkit::load_picture(path.string(), scale_);
  } catch (const std::exception&) {
    // Reported by open(), in start-up's order.
  }
  return true;
}

toolkit::Image PicturePreload::open(toolkit::TkApp& root, std::string_view file) {
  const auto found = std::find(kPictureFiles.begin(), kPictureFiles.end(), file);
  if (found == kPictureFiles.end() || !pixels_[found - kPictureFiles.begin()]) {
    return toolkit::open_image(root, scale_, (folder_ / file).string());
  }
  auto& pixels = pixels_[found - kPictureFiles.begin()];
  const toolkit::Image photo = root.create_photo(
      pixels->width, pixels->height, pixels->rgba.empty() ? nullptr : pixels->rgba.data());
  pixels.reset();
  return photo;
}

}  // namespace zelvo::panel
