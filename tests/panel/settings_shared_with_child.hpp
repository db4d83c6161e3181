// The settings file of a panel test shared with the child of a death test that ends the program.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "panel/app.hpp"

namespace zelvo::test {

// Closing ends the process, so it is tested in a death test's child. A plain fork would copy the
// locks of the kernel's and the simulator's threads in whatever state they are (the child can
// hang on the allocator's), so the child runs the test afresh; this makes it write the parent's
// settings file, named in the environment, so that the parent can read what was written.
class SettingsFileSharedWithChild {
 public:
  explicit SettingsFileSharedWithChild(panel::App& app) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (const char* parent_file = std::getenv(kVariable)) {
      app.arguments.cfg_file_name = parent_file;
    } else {
      setenv(kVariable, app.arguments.cfg_file_name.c_str(), 1);
      owner_ = true;
    }
  }
  ~SettingsFileSharedWithChild() {
    if (owner_) unsetenv(kVariable);
  }
  SettingsFileSharedWithChild(const SettingsFileSharedWithChild&) = delete;
  SettingsFileSharedWithChild& operator=(const SettingsFileSharedWithChild&) = delete;

 private:
  static constexpr const char* kVariable = "ZELVO_TEST_SETTINGS_FILE";
  bool owner_ = false;
};

}  // namespace zelvo::test
