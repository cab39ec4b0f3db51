#pragma once

// Small helpers the benchmark programs share.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace zz::bench {

using Clock = std::chrono::steady_clock;

inline double msBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

inline double msSince(Clock::time_point from) { return msBetween(from, Clock::now()); }

// A benchmark whose setup fails has nothing to measure: it says why and
// ends with status 1.
[[noreturn]] inline void die(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  std::exit(1);
}

}  // namespace zz::bench
