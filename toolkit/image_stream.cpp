// The image stream over a file descriptor: whole writes and reads that survive signals.
#include "toolkit/image_stream.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace zelvo::toolkit {

namespace {

bool write_all(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ssize_t written = ::write(fd, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// Reads exactly `size` bytes; false at end of stream before the first byte.
bool read_all(int fd, void* data, std::size_t size) {
  auto* bytes = static_cast<unsigned char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::read(fd, bytes + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw std::runtime_error(std::string("image stream: ") + std::strerror(errno));
    if (got == 0) {
      if (done == 0) return false;
      throw std::runtime_error("image stream: record cut off");
    }
    done += static_cast<std::size_t>(got);
  }
  return true;
}

void read_body(int fd, void* data, std::size_t size) {
  if (size > 0 && !read_all(fd, data, size))
    throw std::runtime_error("image stream: record cut off");
}

}  // namespace

/// Writes one record to `fd`; false when the stream is closed at the other end.
bool write_image_record(int fd, const ImageRecord& record) {
  const char kind = static_cast<char>(record.kind);
  if (!write_all(fd, &kind, 1)) return false;
  switch (record.kind) {
    case ImageRecord::Kind::picture: {
      const std::int32_t size[2] = {record.image.width, record.image.height};
      return write_all(fd, size, sizeof size) &&
             write_all(fd, record.image.rgba.data(), record.image.rgba.size());
    }
    case ImageRecord::Kind::error: {
      const auto length = static_cast<std::uint32_t>(record.message.size());
      return write_all(fd, &length, sizeof length) && write_all(fd, record.message.data(), length);
    }
    case ImageRecord::Kind::missing:
      return true;
  }
  return false;
}

/// Reads the next record from `fd`; nullopt at the end of the stream.
std::optional<ImageRecord> read_image_record(int fd) {
  // Larger than any picture of the panel at full size, small enough to refuse garbage.
  constexpr std::int64_t kMaxPixels = std::int64_t{1} << 26;
  constexpr std::uint32_t kMaxMessage = 1U << 16;
  char kind = 0;
  if (!read_all(fd, &kind, 1)) return std::nullopt;
  ImageRecord record;
  switch (kind) {
    case 'P': {
      std::int32_t size[2] = {0, 0};
      read_body(fd, size, sizeof size);
      if (size[0] < 0 || size[1] < 0 || std::int64_t{size[0]} * size[1] > kMaxPixels)
        throw std::runtime_error("image stream: bad picture size");
      record.kind = ImageRecord::Kind::picture;
      record.image.width = size[0];
      record.image.height = size[1];
      record.image.rgba.resize(static_cast<std::size_t>(size[0]) * size[1] * 4);
      read_body(fd, record.image.rgba.data(), record.image.rgba.size());
      return record;
    }
    case 'E': {
      std::uint32_t length = 0;
      read_body(fd, &length, sizeof length);
      if (length > kMaxMessage) throw std::runtime_error("image stream: bad message length");
      record.kind = ImageRecord::Kind::error;
      record.message.resize(length);
      read_body(fd, record.message.data(), length);
      return record;
    }
    case 'M':
      record.kind = ImageRecord::Kind::missing;
      return record;
    default:
      throw std::runtime_error("image stream: unknown record");
  }
}

}  // namespace zelvo::toolkit
