// Files written whole.
#include "sila/file_replace.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace zelvo::sila {
namespace {

// Writes the text to a ".new" file in the target's own folder and renames that over the target,
// which swaps old for new in one step. Folders are made first; then the new file is created,
// filled, closed and renamed, in that order. A failure after the creation removes the new file
// before throwing, with errno saved first because the clean-up calls can change it.
[[noreturn]] void fail(const std::string& what, int error) {
  throw std::system_error(error, std::generic_category(), what);
}

}  // namespace

void make_folders(const std::filesystem::path& folder) {
  if (folder.empty()) return;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) throw std::system_error(error, "cannot create " + folder.string());
}

void replace_file(const std::filesystem::path& path, std::string_view text, mode_t mode) {
  make_folders(path.parent_path());
  auto temporary = path;
  temporary += ".new";
  // A leftover of a crash may have other permissions: it goes first.
  ::unlink(temporary.c_str());
  // O_EXCL insists on a file created here, since `mode` has no effect on one that exists.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) fail("cannot write " + temporary.string(), errno);
  for (std::size_t written = 0; written < text.size();) {
    const ssize_t done = ::write(fd, text.data() + written, text.size() - written);
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) {
      const int error = errno;
      ::close(fd);
      ::unlink(temporary.c_str());
      fail("cannot write " + temporary.string(), error);
    }
    written += static_cast<std::size_t>(done);
  }
  // Some file systems report a failed write only at close, so it is checked before the rename.
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    fail("cannot write " + temporary.string(), error);
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    fail("cannot replace " + path.string(), error);
  }
}

}  // namespace zelvo::sila
