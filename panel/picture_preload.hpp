// The panel's pictures read and scaled ahead of their Tk photos: start-up reads them one at a
// time between the window's events while the instrument is searched, so that once the
// instrument is connected only the photos remain to be made.
//
// Reading ahead reports nothing: a picture that is missing or cannot be read is left for
// open(), which reads it again through toolkit::open_image at the moment start-up has always
// reported such a picture ("Image: ... not found. Exit program.", or the read error).
//
// Thread safety: the event-loop thread only (open() makes Tk photos).
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>
#include <tuple>

#include "panel/layout_styles.hpp"
#include "toolkit/VEZ_Tk_Functions.hpp"

namespace zelvo::panel {

class PicturePreload {
 public:
  /// The files of kPictureFiles in `folder`, to be shown at `scale`.
  PicturePreload(std::filesystem::path folder, toolkit::FrameScale scale);

  /// Reads and scales the next picture; false when every picture has had its turn.
  bool load_next();

  /// The photo of `file` (one of kPictureFiles): from the pixels read ahead, which are then
  /// released, else read now with toolkit::open_image and its errors.
  toolkit::Image open(toolkit::TkApp& root, std::string_view file);

 private:
  std::filesystem::path folder_;
  toolkit::FrameScale scale_;
  std::size_t next_ = 0;
  std::array<std::optional<toolkit::RgbaImage>, std::tuple_size_v<decltype(kPictureFiles)>>
      pixels_{};
};

}  // namespace zelvo::panel
