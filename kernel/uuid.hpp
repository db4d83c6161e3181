// UUIDs in their written form: 36 characters, lower-case hexadecimal in groups 8-4-4-4-12. The
// run records name each run by one; the SiLA server names its executions by them.
//
// Thread safety: any thread; make_uuid() keeps one generator per thread.
#pragma once

#include <string>
#include <string_view>

namespace zelvo::kernel {

/// A new random UUID (version 4, RFC 4122 variant), lower case.
std::string make_uuid();

/// Whether `text` is a UUID in the lower-case 8-4-4-4-12 form.
bool is_uuid(std::string_view text);

}  // namespace zelvo::kernel
