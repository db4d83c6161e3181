// Small text forms used in kernel log lines.
#include "kernel/log_text.hpp"

namespace zelvo::kernel {

std::string status_list_text(const std::vector<std::string>& values) {
  std::string text = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) text += ", ";
    text += "'" + values[i] + "'";
  }
  return text + "]";
}

}  // namespace zelvo::kernel
