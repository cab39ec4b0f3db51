#include "PrintTestSupport.h"

#include <cstdio>
#include <sstream>

namespace zz::test {

std::vector<std::string> pdfPages(const std::string& pdfPath) {
  const std::string command = "pdftotext -layout '" + pdfPath + "' - 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string text;
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  if (pclose(pipe) != 0) return {};
  std::vector<std::string> pages;
  size_t start = 0;
  for (size_t feed = text.find('\f'); feed != std::string::npos; feed = text.find('\f', start)) {
    pages.push_back(text.substr(start, feed - start));
    start = feed + 1;
  }
  return pages;
}

bool hasWord(const std::string& page, const std::string& word) {
  std::istringstream in(page);
  std::string token;
  while (in >> token) {
    if (token == word) return true;
  }
  return false;
}

}  // namespace zz::test
