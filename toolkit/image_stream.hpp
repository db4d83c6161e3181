// The stream in which the image decoder program hands decoded pictures to the program that
// started it: one record per requested picture, in the order requested, on a pipe between two
// processes of the same machine (so numbers travel in the machine's own byte order).
//
// A record is one kind byte followed by its body:
//   'P' picture:   int32 width, int32 height, width x height x 4 bytes of RGBA
//   'M' missing:   no body; the file does not exist
//   'E' error:     uint32 length, then that many bytes of message
//
// Errors: read_image_record throws std::runtime_error on a malformed or cut-off record and on a
// read error; write_image_record returns false when the reader has gone.
#pragma once

#include <optional>
#include <string>

#include "toolkit/image_decoder.hpp"

namespace zelvo::toolkit {

/// What the decoder found for one requested picture.
struct ImageRecord {
  enum class Kind : char { picture = 'P', missing = 'M', error = 'E' };
  Kind kind = Kind::missing;
  DecodedImage image{};   ///< for Kind::picture
  std::string message{};  ///< for Kind::error
};

/// Writes one record to `fd`; false when the stream is closed at the other end.
bool write_image_record(int fd, const ImageRecord& record);

/// Reads the next record from `fd`, blocking until it is complete; nullopt at the end of the
/// stream.
std::optional<ImageRecord> read_image_record(int fd);

}  // namespace zelvo::toolkit
