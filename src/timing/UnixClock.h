#pragma once

#include <cstdint>
#include <ctime>
#include <functional>

namespace zz {

// "Now" in Unix seconds as the session clock reads it. Tests hand in their
// own so elapsed time, pauses and time-outs need no sleeping.
using TUnixClock = std::function<int64_t()>;

inline int64_t systemUnixSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

}  // namespace zz
