// Loading the program's pictures as Tk photo images, scaled to the window.
//
// Thread safety: open_image creates a Tk image: the event-loop thread only.
#pragma once

#include <string>

#include "toolkit/tk_app.hpp"
#include "toolkit/tk_resources.hpp"

namespace zelvo::toolkit {

/// Opens a picture file (PNG) and returns it as a photo image of trunc(width x scale) by
/// trunc(height x scale) pixels. A scale other than exactly one resamples with the Lanczos3
/// kernel on premultiplied alpha, so transparent edges do not darken; a scale of one keeps the
/// file's pixels. Pictures come out as 8-bit RGBA whatever their format in the file.
///
/// A file that does not exist prints "Image: <path> not found. Exit program." and ends the
/// program with status 0. A file that exists but cannot be decoded throws std::runtime_error.
Image open_image(TkApp& root, FrameScale scale, const std::string& path);

}  // namespace zelvo::toolkit
