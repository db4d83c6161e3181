// Reading the panel's pictures ahead of their photos.
#include "panel/picture_preload.hpp"

#include <algorithm>

namespace zelvo::panel {

// Fills one photo slot per load_next() call, each slot sharing its index with kPictureFiles, and
// lets open() read the file itself where a slot is still empty.
PicturePreload::PicturePreload(toolkit::TkApp& root, std::filesystem::path folder,
                               toolkit::FrameScale scale)
    : root_(root), folder_(std::move(folder)), scale_(scale) {}

bool PicturePreload::load_next() {
  if (next_ == kPictureFiles.size()) return false;
  // Advanced before the work, so a missing or unreadable file uses up its turn and the next call
  // moves on.
  const std::size_t index = next_++;
  const std::filesystem::path path = folder_ / kPictureFiles[index];
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return true;
  try {
    photos_[index] = toolkit::make_photo(root_, loader_.load(path.string(), scale_),
                                         {.copy_to_display_now = true});
  } catch (const std::exception&) {
    // Reported by open(), in start-up's order.
  }
  return true;
}

toolkit::Image PicturePreload::open(std::string_view file) {
  const auto found = std::find(kPictureFiles.begin(), kPictureFiles.end(), file);
  // The end test must come first: for an unknown name the index would lie one past the last slot.
  if (found == kPictureFiles.end() || !photos_[found - kPictureFiles.begin()]) {
    return toolkit::open_image(root_, scale_, (folder_ / file).string());
  }
  return photos_[found - kPictureFiles.begin()];
}

}  // namespace zelvo::panel
