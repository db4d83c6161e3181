// Loading the program's pictures as Tk photo images, scaled to the window.
//
// The pictures are decoded by the program zelvo_image_decoder (image_decoder_main.cpp), which an
// ImageLoader starts as soon as it is made: decoding runs in another process while this one
// goes on (connecting the instrument, say), and this process never maps libvips.
//
// Thread safety: an ImageLoader belongs to the thread that made it, which must be the
// event-loop thread of the TkApp passed to take(). Its own reading thread only fills the
// results, under the loader's mutex.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "toolkit/image_stream.hpp"
#include "toolkit/tk_app.hpp"
#include "toolkit/tk_resources.hpp"

namespace zelvo::toolkit {

/// One picture to load: a PNG file and the scale to show it at.
struct ImageRequest {
  std::string path;
  FrameScale scale = FrameScale::one();
};

/// Decodes a list of pictures in the background and hands them out as Tk photo images.
class ImageLoader {
 public:
  /// Starts decoding `requests`, in their order, with the decoder program `decoder` (by default
  /// zelvo_image_decoder beside the running program). Throws std::system_error when the
  /// program cannot be started.
  explicit ImageLoader(std::vector<ImageRequest> requests,
                       const std::filesystem::path& decoder = default_decoder());
  /// Stops the decoder if it is still at work and waits for it. Never throws.
  ~ImageLoader();
  ImageLoader(const ImageLoader&) = delete;
  ImageLoader& operator=(const ImageLoader&) = delete;

  /// Whether `path` is one of the requests.
  bool has(const std::string& path) const;

  /// Waits until the picture of `path` (one of the requests) is decoded and returns it as a
  /// photo image of trunc(width x scale) by trunc(height x scale) pixels. A scale other than
  /// exactly one resamples with the Lanczos3 kernel on premultiplied alpha, so transparent
  /// edges do not darken; a scale of one keeps the file's pixels. Pictures come out as 8-bit
  /// RGBA whatever their format in the file. Each picture can be taken once.
  ///
  /// A file that does not exist prints "Image: <path> not found. Exit program." and ends the
  /// program with status 0. A file that exists but cannot be decoded, a path that was not
  /// requested or taken before, and a decoder that fails throw std::runtime_error.
  Image take(TkApp& root, const std::string& path);

  /// zelvo_image_decoder in the folder of the running program.
  static std::filesystem::path default_decoder();

 private:
  void read_records(int fd);
  // Ends the decoder if it is still at work and joins the reading thread; idempotent.
  void stop() noexcept;

  std::vector<ImageRequest> requests_;
  std::vector<bool> taken_;  // by request index; the owner thread only
  pid_t decoder_pid_ = -1;

  std::mutex mutex_;  // guards the members below
  std::condition_variable arrived_;
  std::vector<std::optional<ImageRecord>> records_;  // by request index
  bool finished_ = false;                            // no more records will come
  bool reaped_ = false;  // the decoder's process is gone; its pid may be reused
  std::string failure_;  // why the stream ended early, if it did

  std::thread reader_;  // started last, joined by the destructor
};

/// Loads one picture (see ImageLoader::take for the result and the errors).
Image open_image(TkApp& root, FrameScale scale, const std::string& path);

}  // namespace zelvo::toolkit
