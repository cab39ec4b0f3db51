#pragma once

#include <string>
#include <string_view>

namespace zz {

// Text is UTF-8 inside the program and code page 1251 at its edges (the
// database, files, every wire). These two convert between them.

// UTF-8 to cp1251. A character cp1251 lacks, or a malformed UTF-8 sequence,
// becomes "?". "№" becomes 0xB9.
std::string toCp1251(std::string_view utf8);

// The characters of `utf8` that cp1251 lacks (each once, in order of first
// appearance, joined by ", "); "" when it can be written whole. For telling
// the operator which letters a file or wire would lose.
std::string charactersOutsideCp1251(std::string_view utf8);

// cp1251 to UTF-8. Every byte has a meaning (0x98, unassigned, becomes "?").
std::string fromCp1251(std::string_view cp1251);

}  // namespace zz
