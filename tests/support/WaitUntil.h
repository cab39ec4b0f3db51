#pragma once

#include <chrono>
#include <functional>

namespace zz::test {

// The deadline every test waits with: generous, because CI machines are
// small and busy; a passing test never waits for it.
inline constexpr auto kTestDeadline = std::chrono::seconds(30);

// Checks `condition` every millisecond until it holds (true) or `deadline`
// passes (false).
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds deadline = kTestDeadline);

}  // namespace zz::test
