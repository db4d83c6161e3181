// Where the panel takes its pictures from. First the folder "images" of the working directory, as
// in a build tree and in the tests; when there is none, the pictures installed with the program,
// found relative to the program's own file so that an installation under any prefix works.
//
// Thread safety: plain functions over the file system; start-up calls them on the main thread.
#pragma once

#include <filesystem>

namespace zelvo::panel {

/// The folder of the installed pictures relative to the folder that holds the installed program
/// (for the usual layout "../share/zelvo-control/images").
std::filesystem::path installed_pictures_from_program();

/// The picture folder: `working_directory`/images when that is a directory; otherwise the
/// installed pictures next to `program` (the panel's own file) when they are a directory;
/// otherwise `working_directory`/images all the same, which start-up reports as missing.
std::filesystem::path find_picture_folder(const std::filesystem::path& working_directory,
                                          const std::filesystem::path& program);

/// The running program's own file (/proc/self/exe, links resolved); empty when unreadable.
std::filesystem::path own_program_file();

}  // namespace zelvo::panel
