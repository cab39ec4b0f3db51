#pragma once

#include <optional>
#include <string>

namespace zz {

// The program folder: every file the program reads or writes (settings file,
// DB, Logs, templates, events, ticket texts) is named relative to it, with
// forward slashes and without a trailing slash.

// Chooses the folder: `home` when given (--home DIR); else the folder of the
// executable when it is writable and not under /usr (an installed program);
// else $XDG_DATA_HOME/zedu-ziduvi (or
// ~/.local/share/zedu-ziduvi). The chosen folder is created when missing and
// returned as an absolute path. `executablePath` is usually argv[0] or
// /proc/self/exe.
std::string resolveProgramFolder(const std::optional<std::string>& home,
                                 const std::string& executablePath);

// The folder set by setProgramFolder, "." until then.
const std::string& programFolder();
void setProgramFolder(const std::string& folder);

// programFolder() + name, where name starts with "/" ("/Logs/", "/db.ini").
std::string programPath(const std::string& name);

}  // namespace zz
