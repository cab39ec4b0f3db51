#pragma once

#include <string>

#include "support/TempDir.h"

namespace zz::test {

// Switches LC_NUMERIC to a Russian locale (decimal comma) for the life of
// the object, as a desktop session does, and back to "C" afterwards. The
// locale is compiled with localedef into a temporary folder, so the test
// does not depend on the locales installed on the machine.
class ScopedCommaLocale {
 public:
  ScopedCommaLocale();
  ~ScopedCommaLocale();
  ScopedCommaLocale(const ScopedCommaLocale&) = delete;
  ScopedCommaLocale& operator=(const ScopedCommaLocale&) = delete;

  // False when the locale could not be built or set; `why` says why.
  bool active() const { return active_; }
  const std::string& why() const { return why_; }

 private:
  TempDir folder_;
  bool active_ = false;
  bool hadLocPath_ = false;
  std::string savedLocPath_;
  std::string why_;
};

}  // namespace zz::test
