#pragma once

#include <string_view>
#include <vector>

namespace zz {

// Reads whole numbers out of an operator's text the way the C library's
// scanf reads "%d" conversions, without its undefined behaviour on huge
// numbers. In `format`, "%d" skips blanks and reads an optional sign and at
// least one digit; a blank matches any run of blanks (or none); any other
// character must match itself. Reading stops at the first mismatch, and what
// follows the format in `text` is ignored. Returns the numbers read, in order
// (so "5.3.2001" with "%d.%d.%d" gives three, "5.3" two); a number beyond
// the range of int is clamped to it.
std::vector<int> scanIntegers(std::string_view text, std::string_view format);

}  // namespace zz
