// A file the server writes whole: its folders made as needed, the new text written beside it and
// renamed over it, so that a crash leaves the old file or the new one, never a part.
//
// Errors: std::system_error naming the path. Thread safety: any thread; two writers of one path
// at once each leave a whole file, the later one's.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace zelvo::sila {

/// Makes `folder` and the folders above it that are missing; nothing for an empty path (the
/// working directory).
void make_folders(const std::filesystem::path& folder);

/// Replaces `path` by a file holding `text`, with the permissions `mode` (before the umask; 0600
/// for a private key, which is never readable by others, not even while written).
void replace_file(const std::filesystem::path& path, std::string_view text, mode_t mode = 0644);

}  // namespace zelvo::sila
