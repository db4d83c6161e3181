// The picture folder: the working directory's "images", else the installed pictures.
#include "panel/picture_folder.hpp"

#include <system_error>

namespace zelvo::panel {

// Picks the folder for the pictures by testing directories on disk, falling back to the local one
// so that the caller gets a path in every case.
std::filesystem::path installed_pictures_from_program() { return ZELVO_PICTURES_FROM_PROGRAM; }

std::filesystem::path find_picture_folder(const std::filesystem::path& working_directory,
                                          const std::filesystem::path& program) {
  auto local = working_directory / "images";
  std::error_code error;
  if (std::filesystem::is_directory(local, error) || program.empty()) return local;
  // The ".." parts are folded as text, without asking the disk about links: /opt/z/bin/panel with
  // ../share/x gives /opt/z/share/x.
  auto installed = (program.parent_path() / installed_pictures_from_program()).lexically_normal();
  return std::filesystem::is_directory(installed, error) ? installed : local;
}

std::filesystem::path own_program_file() {
  std::error_code error;
  auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path{} : self;
}

}  // namespace zelvo::panel
