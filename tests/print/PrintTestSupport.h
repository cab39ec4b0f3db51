#pragma once

#include <string>
#include <vector>

namespace zz::test {

// The text of each page of a PDF as pdftotext reads it (layout kept); empty
// when pdftotext fails.
std::vector<std::string> pdfPages(const std::string& pdfPath);

// Whether `page` holds `word` as a whole token (between blanks or line
// ends).
bool hasWord(const std::string& page, const std::string& word);

}  // namespace zz::test
