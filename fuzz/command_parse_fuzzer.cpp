// Fuzzes command parsing: any bytes as a command string must resolve, or fail as malformed or not
// found, without undefined behaviour; a resolved value is made of digits only.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kernel/line/framing.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto parsed = zelvo::kernel::parse_command(input);
  if (const auto* found = std::get_if<zelvo::kernel::ParsedCommand>(&parsed)) {
    if (found->entry == nullptr) std::abort();
    if (found->value && found->value->find_first_not_of("0123456789") != std::string::npos) {
      std::abort();
    }
  }
  return 0;
}
