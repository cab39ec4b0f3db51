#pragma once

#include <functional>

namespace zz {

// Whether the operator's window can open at all. Qt ends the process with an
// abort when its platform needs a display server and none is named (a
// cabinet PC, an ssh session, a service); the program says what to do
// instead, before Qt is started.
class TDisplayCheck {
 public:
  // What the operator reads on standard error (after "zedu-ziduvi: ").
  static constexpr const char* kNoDisplayText = "нет дисплея: запустите с --headless";

  // `environment` reads a variable as getenv() does (null: unset); argv may
  // name Qt's platform ("-platform offscreen") or X display ("-display :1").
  // False only when every platform Qt would try needs a display server
  // (X11 or Wayland) and none is named.
  static bool displayAvailable(const std::function<const char*(const char*)>& environment, int argc,
                               char** argv);
};

}  // namespace zz
