// Test helper: a serial port reached through a symbolic link, as zelvo_sim --link places one.
// Pointing the link at another instrument's line is the cable plugged back into it (or the
// simulator started again on the same link).
//
// Thread safety: one object per test; point_at() replaces the link in one step (rename), so a
// program opening the port meanwhile sees the old or the new target.
#pragma once

#include <filesystem>
#include <string>

#include "temp_dir.hpp"

namespace zelvo::test {

class PortLink {
 public:
  /// A link in a fresh folder pointing at `target`. Throws std::filesystem::filesystem_error.
  explicit PortLink(const std::string& target);

  /// The link, to open as the port.
  const std::filesystem::path& path() const noexcept { return path_; }
  /// Points the link at `target` instead.
  void point_at(const std::string& target);

 private:
  TempDir dir_;
  std::filesystem::path path_;
};

}  // namespace zelvo::test
