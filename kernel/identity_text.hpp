// Text rules for the instrument's identity replies, shared by the probe and by connecting.
// Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace zelvo::kernel {

/// `serial` without its leading "0" characters ("00412" gives "412", "000" gives "").
std::string without_leading_zeros(std::string_view serial);

/// Whether the text carries the instrument's mark "Z.MTP" at its first "Z".
bool carries_instrument_mark(std::string_view description);

/// The instrument type of a description: everything after its first "-" ("Z.MTP-Orbital-2"
/// gives "Orbital-2"); empty when there is no "-".
std::string type_text(std::string_view description);

/// A reply without its last two characters (its line end).
std::string_view without_line_end(std::string_view reply);

}  // namespace zelvo::kernel
