#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zz {

// Number reading and writing for race events, independent of the process
// locale: the event file always uses "." and the operator may type "," or
// ".".

// The whole text (spaces around allowed) is a decimal int32.
bool parseWholeInt(std::string_view text, int32_t& out);
// The whole text (spaces around allowed) is a decimal number with "." or ","
// as separator.
bool parseDecimal(std::string_view text, double& out);

// As sscanf's "%d" at text[pos]: spaces skipped, a sign, digits. Moves pos
// past the number; false (pos unchanged) when no digits follow or the value
// does not fit.
bool scanInt(std::string_view text, size_t& pos, int32_t& out);
// As sscanf's "%lf" at text[pos], "." only. Moves pos; false when no number.
bool scanDouble(std::string_view text, size_t& pos, double& out);

// printf's "%.<decimals>f", always with ".".
std::string formatFixed(double value, int decimals);

// Truncation towards zero into int32, held at the int32 range.
int32_t truncToInt(double value);

}  // namespace zz
