#pragma once

#include <string>
#include <string_view>

namespace zz {

// Replaces the file at `path` with `content` so that a crash or power cut
// leaves either the old file or the new one, whole: the content goes to
// "<path>.new", is synced to the disk, and is renamed over the old file.
// False when any step fails (the old file is then untouched).
bool replaceFileDurably(const std::string& path, std::string_view content);

}  // namespace zz
