// The three code tables: device errors (three digits), warnings (501 to 510) and the kernel's own
// errors (five digits), each mapping a code, as text, to its message. Constant, lock-free.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace zelvo::kernel {

/// Device error code -> message, 22 entries (no 205, no 302).
const std::map<std::string, std::string, std::less<>>& error_dict();
/// Warning code -> message, 501 to 510.
const std::map<std::string, std::string, std::less<>>& warning_dict();
/// Kernel error code -> message, 50001 to 50006 and 50010 to 50017.
const std::map<std::string, std::string, std::less<>>& kernel_error_dict();

/// The message of a kernel error code; the code must be in the table.
const std::string& kernel_error_message(std::string_view code);
/// The message of a warning code; the code must be in the table.
const std::string& warning_message(std::string_view code);

}  // namespace zelvo::kernel
