#pragma once

#include <string>
#include <string_view>

namespace zz {

// Replaces the file at `path` with `content` so that a crash or power cut
// leaves either the old file or the new one, whole: the content goes to
// "<path>.new", is synced to the disk, and is renamed over the old file,
// and the folder is synced so the rename itself survives a power cut.
// False when any step fails (the old file is then untouched).
bool replaceFileDurably(const std::string& path, std::string_view content);

// Writes all of `bytes` to `fd`, going on after a signal or a short write.
// The bytes written, which is less than the size only when a write failed
// (a full disk: errno says why).
size_t writeAll(int fd, std::string_view bytes);

// Syncs the folder that holds `path`, so a file just created or renamed
// there is found after a power cut. False when it cannot be synced.
bool syncFolderOf(const std::string& path);

}  // namespace zz
