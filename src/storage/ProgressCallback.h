#pragma once

#include <functional>
#include <string>

namespace zz {

// Receives a short progress text during long database work (a table name,
// "laps", "sessions", "sessions 120/2000"), on the thread doing the work. May
// be empty (no progress shown).
using TProgressCallback = std::function<void(const std::string& text)>;

inline void reportProgress(const TProgressCallback& progress, const std::string& text) {
  if (progress) progress(text);
}

}  // namespace zz
