// zelvo_image_decoder: decodes pictures for the panel in a process of its own, so that the
// panel never loads libvips and its many libraries. Started by ImageLoader (image_loader.hpp)
// with the pictures to decode; writes one record per picture to standard output, in the order
// given (image_stream.hpp), and ends with status 0. Ends early, without a word, when the reader
// closes the pipe.
//
//   zelvo_image_decoder <numerator>/<denominator> <file> [<numerator>/<denominator> <file>]...
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "toolkit/image_decoder.hpp"
#include "toolkit/image_stream.hpp"

namespace {

using zelvo::toolkit::FrameScale;
using zelvo::toolkit::ImageRecord;

std::optional<FrameScale> parse_scale(const std::string& text) {
  int numerator = 0;
  int denominator = 0;
  char end = 0;
  if (std::sscanf(text.c_str(), "%d/%d%c", &numerator, &denominator, &end) != 2 || numerator <= 0 ||
      denominator <= 0)
    return std::nullopt;
  return FrameScale{numerator, denominator};
}

ImageRecord decode(const std::string& path, FrameScale scale) {
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return {.kind = ImageRecord::Kind::missing};
  try {
    return {.kind = ImageRecord::Kind::picture, .image = zelvo::toolkit::decode_image(path, scale)};
  } catch (const std::exception& failure) {
    return {.kind = ImageRecord::Kind::error, .message = failure.what()};
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc % 2 != 1) {
    std::fputs("usage: zelvo_image_decoder <numerator>/<denominator> <file>...\n", stderr);
    return 2;
  }
  for (int at = 1; at + 1 < argc; at += 2) {
    const auto scale = parse_scale(argv[at]);
    if (!scale) {
      std::fprintf(stderr, "zelvo_image_decoder: bad scale %s\n", argv[at]);
      return 2;
    }
    if (!zelvo::toolkit::write_image_record(STDOUT_FILENO, decode(argv[at + 1], *scale))) break;
  }
  zelvo::toolkit::stop_image_decoder();
  return 0;
}
