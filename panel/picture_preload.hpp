// The panel's photos made ahead of the widgets: start-up reads, scales and hands the pictures
// to Tk one at a time between the window's events while the instrument is searched, including
// the copy of their pixels on the X server, so that once the instrument is connected the
// widgets only refer to them.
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
#include <string_view>
#include <tuple>

#include "panel/layout_styles.hpp"
#include "toolkit/VEZ_Tk_Functions.hpp"

namespace zelvo::panel {

class PicturePreload {
 public:
  /// The files of kPictureFiles in `folder`, to be shown at `scale` in `root`.
  PicturePreload(toolkit::TkApp& root, std::filesystem::path folder, toolkit::FrameScale scale);

  /// Makes the photo of the next picture; false when every picture has had its turn.
  bool load_next();

  /// The photo of `file` (one of kPictureFiles): the one made ahead, else one read now with
  /// toolkit::open_image and its errors.
  toolkit::Image open(std::string_view file);

 private:
  toolkit::TkApp& root_;
  std::filesystem::path folder_;
  toolkit::FrameScale scale_;
  toolkit::PictureLoader loader_;
  std::size_t next_ = 0;
  std::array<toolkit::Image, std::tuple_size_v<decltype(kPictureFiles)>> photos_{};
};

}  // namespace zelvo::panel
