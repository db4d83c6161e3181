// Small text forms used in kernel log lines.
#pragma once

#include <string>
#include <vector>

namespace zelvo::kernel {

/// A list of strings as ['IDLE', 'ELM_CLOSED'].
std::string status_list_text(const std::vector<std::string>& values);

}  // namespace zelvo::kernel
