// Loading the program's pictures as Tk photo images, scaled to the window: PNG files decoded
// with libpng (png_reader.hpp) and resampled with Lanczos3 (lanczos_scale.hpp), in
// the calling thread.
//
// Thread safety: load_picture keeps no state and may run on any thread; open_image touches Tk
// and belongs to the event-loop thread of the TkApp it is given.
#pragma once

#include <string>

#include "toolkit/frame_scale.hpp"
#include "toolkit/rgba_image.hpp"
#include "toolkit/tk_app.hpp"
#include "toolkit/tk_resources.hpp"

namespace zelvo::toolkit {

/// Reads the PNG file at `path` and returns it at trunc(width x scale) by trunc(height x scale)
/// pixels as 8-bit RGBA. A scale other than exactly one resamples with the Lanczos3 kernel on
/// premultiplied alpha, so transparent surroundings do not darken the edges; a scale of one
/// keeps the file's pixels. Throws std::runtime_error naming the path when the file is missing,
/// is not a PNG, or is cut off or corrupt.
RgbaImage load_picture(const std::string& path, FrameScale scale);

/// load_picture for many pictures one after another, keeping the buffer of the file's pixels
/// from one picture to the next (see read_png). Thread safety: one thread at a time.
class PictureLoader {
 public:
  RgbaImage load(const std::string& path, FrameScale scale);

 private:
  RgbaImage decoded_;  ///< the last file's pixels, kept for their buffer
};

/// `picture` as a Tk photo image of `root`. Throws TkError when Tk fails.
Image make_photo(TkApp& root, const RgbaImage& picture, const PhotoOptions& options = {});

/// load_picture as a Tk photo image of `root`.
///
/// A file that does not exist prints "Image: <path> not found. Exit program." on standard
/// output and ends the program with status 0. A file that exists but cannot be decoded throws
/// std::runtime_error naming the path; a Tk failure throws TkError.
Image open_image(TkApp& root, FrameScale scale, const std::string& path);

}  // namespace zelvo::toolkit
