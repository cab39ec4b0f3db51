#include "app/TDisplayCheck.h"

#include <string>
#include <string_view>

namespace zz {
namespace {

bool isSet(const char* value) { return value != nullptr && *value != '\0'; }

// Qt's own platforms that draw through a display server.
bool needsDisplayServer(std::string_view platform) {
  const std::string_view name = platform.substr(0, platform.find(':'));  // "xcb:option=..."
  return name == "xcb" || name.starts_with("wayland");
}

}  // namespace

bool TDisplayCheck::displayAvailable(const std::function<const char*(const char*)>& environment, int argc,
                                     char** argv) {
  std::string platforms;
  bool displayArgument = false;
  if (const char* fromEnvironment = environment("QT_QPA_PLATFORM"); isSet(fromEnvironment)) {
    platforms = fromEnvironment;
  }
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-platform" || arg == "--platform") platforms = argv[i + 1];
    if (arg == "-display" || arg == "--display") displayArgument = isSet(argv[i + 1]);
  }
  if (displayArgument || isSet(environment("DISPLAY")) || isSet(environment("WAYLAND_DISPLAY")) ||
      isSet(environment("WAYLAND_SOCKET"))) {
    return true;
  }
  // Without a platform Qt takes X11 or Wayland. A list ("wayland;xcb") is
  // tried in turn: one entry that needs no server (offscreen, eglfs,
  // linuxfb, vnc) is enough.
  size_t from = 0;
  while (from < platforms.size()) {
    size_t end = platforms.find(';', from);
    if (end == std::string::npos) end = platforms.size();
    const std::string_view entry = std::string_view(platforms).substr(from, end - from);
    if (!entry.empty() && !needsDisplayServer(entry)) return true;
    from = end + 1;
  }
  return false;
}

}  // namespace zz
