// Any bytes as a settings file: the reader returns a value or raises its format error, and
// never crashes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "toolkit/settings_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    zelvo::toolkit::parse_config_text(std::string_view(reinterpret_cast<const char*>(data), size),
                                      "fuzz.cfg");
  } catch (const zelvo::toolkit::VEZ_TK_ReadConfigError&) {
  }
  return 0;
}
