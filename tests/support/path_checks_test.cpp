// Testing, creating and measuring folders, with the log lines each case writes.
#include "support/path_checks.hpp"

#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "temp_dir.hpp"

namespace zelvo::support {
namespace {

TEST(check_path_test, reports_creates_or_raises) {
  enum class Outcome { exists, created, raises };
  struct Case {
    const char* name;
    const char* relative;  // inside a folder that holds "present/" with one file
    bool create;
    Outcome outcome;
    const char* log_line;  // "{path}" stands for the tested path
  };
  // With create on, only the last folder of a path is made: "absent" is created, but
  // "absent/deeper" raises because its parent is missing.
  const Case cases[] = {
      {"existing folder", "present", false, Outcome::exists, "[I] Path: {path} exist."},
      {"existing folder, create on", "present", true, Outcome::exists, "[I] Path: {path} exist."},
      {"missing folder", "absent", false, Outcome::raises,
       "[E] Required path: {path} does not exist."},
      {"missing folder, create on", "absent", true, Outcome::created,
       "[I] Required path: {path} does not exist and was created."},
      {"missing parent, create on", "absent/deeper", true, Outcome::raises,
       "[E] Creating path: {path} failed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Logging must not change the outcome, so each case runs with and without it. Each pass gets
    // its own folder, since an "absent" created in the first pass would count as existing in the
    // second.
    for (const bool log : {true, false}) {
      test::TempDir dir;
      dir.write_file("present/keep.txt", std::string_view("x"));
      const auto path = dir.path() / c.relative;
      test::LogCapture capture;

      if (c.outcome == Outcome::raises) {
        try {
          // A string is passed here and a path in the other branch, so check_path has to accept
          // both.
          check_path(path.string(), c.create, log);
          ADD_FAILURE() << "no error raised";
        } catch (const std::filesystem::filesystem_error& e) {
          EXPECT_EQ(std::string(e.what()), path.string());
          EXPECT_EQ(e.path1(), path);
          EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
          EXPECT_NE(dynamic_cast<const PathNotFoundError*>(&e), nullptr);
        }
      } else {
        EXPECT_NO_THROW(check_path(path, c.create, log));
      }

      // After a raised error the path must still not be a folder, so a failed creation leaves
      // nothing there.
      EXPECT_EQ(std::filesystem::is_directory(path), c.outcome != Outcome::raises);
      EXPECT_TRUE(std::filesystem::exists(dir.path() / "present/keep.txt"));
      if (log) {
        std::string expected = c.log_line;
        // 6 is the length of "{path}". The real path is known only at run time because the folder
        // is new in each pass.
        expected.replace(expected.find("{path}"), 6, path.string());
        EXPECT_EQ(capture.lines(), std::vector<std::string>{expected});
      } else {
        EXPECT_TRUE(capture.lines().empty());
      }
    }
  }
}

TEST(get_dir_size_file_count_test, counts_regular_files_at_any_depth_in_whole_mebibytes) {
  constexpr std::uintmax_t kMiB = 1024 * 1024;
  struct File {
    const char* relative;
    std::uintmax_t size;
  };
  struct Case {
    const char* name;
    std::vector<File> files;
    std::vector<const char*> empty_folders;
    std::uintmax_t size_mb;
    std::size_t file_count;
  };
  // Sizes are added up before the division: two halves of 524288 bytes in different folders give
  // 1, while each alone would give 0. The remainder is dropped, so 3 MiB less one byte gives 2.
  // Folders do not count as files, but the empty file "a/mid" does, which makes 3.
  const Case cases[] = {
      {"empty folder", {}, {}, 0, 0},
      {"only empty sub-folders", {}, {"a", "a/b"}, 0, 0},
      {"one byte short of a MiB", {{"f", kMiB - 1}}, {}, 0, 1},
      {"exactly one MiB", {{"f", kMiB}}, {}, 1, 1},
      {"sub-folders count", {{"top", kMiB / 2}, {"a/b/c/deep", kMiB / 2}, {"a/mid", 0}}, {}, 1, 3},
      {"fraction dropped", {{"f", 3 * kMiB - 1}}, {}, 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    for (const auto& file : c.files) {
      // Names such as "a/b/c/deep" are written without creating their folders first, so this
      // relies on write_file to make them.
      dir.write_file(file.relative, file.size);
    }
    for (const auto* folder : c.empty_folders) {
      std::filesystem::create_directories(dir.path() / folder);
    }
    const auto measured = get_dir_size_file_count(dir.path().string());
    EXPECT_EQ(measured.size_mb, c.size_mb);
    EXPECT_EQ(measured.file_count, c.file_count);
  }
}

TEST(get_dir_size_file_count_test, logs_the_size_when_asked) {
  test::TempDir dir;
  // The uintmax_t argument makes write_file create a file of that size; a string_view argument
  // gives the content instead.
  dir.write_file("f", std::uintmax_t{2 * 1024 * 1024});
  test::LogCapture capture;
  get_dir_size_file_count(dir.path(), true);
  EXPECT_EQ(capture.lines(), std::vector<std::string>{
                                 "[I] File size in path: " + dir.path().string() + " is 2 MB."});
}

TEST(get_dir_size_file_count_test, missing_folder_raises_not_found_with_its_text) {
  test::TempDir dir;
  const auto missing = dir.path() / "absent";
  try {
    get_dir_size_file_count(missing);
    ADD_FAILURE() << "no error raised";
  } catch (const PathNotFoundError& e) {
    // Here what() is a whole sentence, unlike the bare path from check_path; path1() holds the
    // path in both cases.
    EXPECT_EQ(std::string(e.what()), "Given path: " + missing.string() + " does not exist.");
    EXPECT_EQ(e.path1(), missing);
  }
}

}  // namespace
}  // namespace zelvo::support
