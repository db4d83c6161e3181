// Temporary test folders and working-directory guards.
#include "temp_dir.hpp"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace zelvo::test {
namespace {

// Makes missing parent folders and empties an existing file, so both write_file() overloads start
// from nothing.
std::ofstream open_for_writing(const std::filesystem::path& file) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) {
    throw std::system_error(errno, std::generic_category(), file.string());
  }
  return out;
}

}  // namespace

TempDir::TempDir() {
  // mkdtemp replaces the six X characters in place, so afterwards pattern holds the real folder
  // name.
  std::string pattern = (std::filesystem::temp_directory_path() / "zelvo-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), pattern);
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps the destructor from throwing; what cannot be removed stays
  // behind.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void TempDir::write_file(const std::filesystem::path& relative, std::uintmax_t size) const {
  // The returned stream is a temporary that closes at once, leaving an empty file; resize_file
  // then extends it with zero bytes without writing them one by one.
  open_for_writing(path_ / relative);
  std::filesystem::resize_file(path_ / relative, size);
}

void TempDir::write_file(const std::filesystem::path& relative, std::string_view content) const {
  auto out = open_for_writing(path_ / relative);
  out << content;
}

// The old directory is saved before the change. If dir cannot be entered, the constructor throws
// and the working directory stays as it was.
WorkingDirectory::WorkingDirectory(const std::filesystem::path& dir)
    : previous_(std::filesystem::current_path()) {
  std::filesystem::current_path(dir);
}

WorkingDirectory::~WorkingDirectory() {
  std::error_code ignored;
  std::filesystem::current_path(previous_, ignored);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace zelvo::test
