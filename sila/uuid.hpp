// UUIDs as SiLA writes them (lower-case 8-4-4-4-12): the kernel's, which also names run records.
#pragma once

#include "kernel/uuid.hpp"

namespace zelvo::sila {

using kernel::is_uuid;
using kernel::make_uuid;

}  // namespace zelvo::sila
