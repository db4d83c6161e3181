// Fuzzes reply classification: any bytes from the line end in exactly one reply kind, with and
// without empty reads allowed; an answer is valid UTF-8 ending in CR LF.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kernel/error_patterns.hpp"
#include "kernel/line/framing.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using zelvo::kernel::ReplyKind;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (const bool allow_empty_read : {false, true}) {
    const ReplyKind kind = zelvo::kernel::classify_reply(bytes, allow_empty_read);
    if (kind == ReplyKind::answer && (!zelvo::kernel::is_valid_utf8(bytes) || bytes.size() < 2 ||
                                      bytes.substr(bytes.size() - 2) != "\r\n")) {
      std::abort();
    }
  }
  (void)zelvo::kernel::byte_literal(bytes);
  return 0;
}
