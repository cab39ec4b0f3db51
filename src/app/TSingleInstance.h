#pragma once

#include <memory>
#include <string>

namespace zz {

class TInstanceLock;

// The program runs once per user session: the first start holds a lock
// file named after the program's GUID for its whole run; a second start
// finds it held and ends at once, before the database is touched.
class TSingleInstance {
 public:
  static constexpr const char* kGuid = "{DEEBBAC7-2487-472D-BDD6-C37844E2892C}";

  // "$XDG_RUNTIME_DIR/<GUID>.lock", or under /tmp without that variable.
  static std::string lockPath();

  enum class Outcome {
    kClaimed,         // this process is the one instance
    kRunningElsewhere,  // another process holds the lock: end at once
    kUnavailable,     // no lock file can be made here; run unguarded
  };

  // Takes the lock into `*lock` when it is free. `*error` (when given) says
  // why it was not taken.
  static Outcome claim(std::unique_ptr<TInstanceLock>* lock, std::string* error);
};

}  // namespace zz
