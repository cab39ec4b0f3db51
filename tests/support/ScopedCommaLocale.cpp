/*
 * Builds ru_RU with localedef into the temporary folder, points LOCPATH there and switches
 * LC_NUMERIC, then proves the switch worked by printing 2.95 and expecting "2,95". Any failed step
 * leaves active_ false and sets why_. The destructor restores "C" and the earlier LOCPATH, or
 * unsets it.
 */
#include "support/ScopedCommaLocale.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>

namespace zz::test {

ScopedCommaLocale::ScopedCommaLocale() {
  const std::string build =
      "localedef -i ru_RU -f UTF-8 " + folder_.path() + "/ru_RU.UTF-8 >/dev/null 2>&1";
  if (std::system(build.c_str()) != 0) {
    why_ = "cannot build the ru_RU locale with localedef";
    return;
  }
  // Saved before setenv overwrites it, so the destructor can put it back.
  if (const char* before = std::getenv("LOCPATH")) {
    hadLocPath_ = true;
    savedLocPath_ = before;
  }
  setenv("LOCPATH", folder_.path().c_str(), 1);
  if (!std::setlocale(LC_NUMERIC, "ru_RU.UTF-8")) {
    why_ = "cannot switch to the ru_RU locale";
    return;
  }
  char printed[16];
  std::snprintf(printed, sizeof printed, "%.2f", 2.95);
  active_ = std::string(printed) == "2,95";
  if (!active_) why_ = "the ru_RU locale does not write a decimal comma";
}

ScopedCommaLocale::~ScopedCommaLocale() {
  std::setlocale(LC_NUMERIC, "C");
  if (hadLocPath_) setenv("LOCPATH", savedLocPath_.c_str(), 1);
  else unsetenv("LOCPATH");
}

}  // namespace zz::test
