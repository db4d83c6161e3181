// Where the panel takes its pictures from: the working directory's "images" first, else the
// pictures installed beside the program's prefix, else the working directory's (missing) folder.
#include "panel/picture_folder.hpp"

#include <gtest/gtest.h>

#include <string>

#include "temp_dir.hpp"

namespace zelvo::panel {
namespace {

// An installed prefix (bin/VaronControl and the pictures under share/) and a working directory.
struct Installation {
  test::TempDir root;
  std::filesystem::path program = root.path() / "prefix" / "bin" / "VaronControl";
  std::filesystem::path installed = root.path() / "prefix" / "share" / "zelvo-control" / "images";
  std::filesystem::path cwd = root.path() / "cwd";

  Installation() {
    std::filesystem::create_directories(cwd);
    root.write_file("prefix/bin/VaronControl", std::string_view("#!"));
  }
};

TEST(picture_folder_test, working_directory_first_then_installed_pictures) {
  struct Case {
    std::string name;
    bool cwd_images_folder;
    bool cwd_images_file;  // a plain file named "images" does not count
    bool installed_pictures;
    bool program_known;
    bool expect_installed;
  };
  const Case cases[] = {
      {"both_take_working_directory", true, false, true, true, false},
      {"only_installed", false, false, true, true, true},
      {"file_named_images_is_passed_over", false, true, true, true, true},
      {"neither_names_missing_local_folder", false, false, false, true, false},
      {"program_file_unknown", false, false, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installation layout;
    if (c.cwd_images_folder) std::filesystem::create_directories(layout.cwd / "images");
    if (c.cwd_images_file) layout.root.write_file("cwd/images", std::string_view("x"));
    if (c.installed_pictures) std::filesystem::create_directories(layout.installed);
    const auto found =
        find_picture_folder(layout.cwd, c.program_known ? layout.program : std::filesystem::path{});
    EXPECT_EQ(found, c.expect_installed ? layout.installed : layout.cwd / "images");
  }
}

TEST(picture_folder_test, own_program_file_is_the_running_test) {
  EXPECT_EQ(own_program_file().filename(), "panel_tests");
}

}  // namespace
}  // namespace zelvo::panel
