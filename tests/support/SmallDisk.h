#pragma once

#include <string>

namespace zz::test {

// A tiny tmpfs mounted over a folder, in a mount namespace of the calling
// thread's own (threads it starts later share it), so that nothing outside
// the test sees it. Needs root; mounted() says whether it worked.
class SmallDisk {
 public:
  SmallDisk(const std::string& mountPoint, const char* size);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& whyNot() const { return whyNot_; }

 private:
  const std::string mountPoint_;
  int originalNamespace_ = -1;
  bool mounted_ = false;
  std::string whyNot_;
};

}  // namespace zz::test
