#include "common/DebugOutput.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace zz {

bool debugEnabled() {
  static const bool enabled = std::getenv("ZEDU_DEBUG") != nullptr;
  return enabled;
}

void debugOutput(std::string_view text) {
  if (!debugEnabled()) return;
  static std::mutex outputMutex;  // keeps lines from different threads whole
  std::lock_guard<std::mutex> guard(outputMutex);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

}  // namespace zz
