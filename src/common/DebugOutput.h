#pragma once

#include <string_view>

namespace zz {

// Diagnostic output: one line on stderr, only when ZEDU_DEBUG is set in the
// environment. Safe from any thread.
void debugOutput(std::string_view text);

// True when ZEDU_DEBUG is set (read once).
bool debugEnabled();

}  // namespace zz
