// A port behind a symbolic link.
#include "port_link.hpp"

namespace zelvo::test {

PortLink::PortLink(const std::string& target) : path_(dir_.path() / "zelvo-line") {
  point_at(target);
}

void PortLink::point_at(const std::string& target) {
  const std::filesystem::path next = path_.string() + ".next";
  std::filesystem::create_symlink(target, next);
  std::filesystem::rename(next, path_);
}

}  // namespace zelvo::test
