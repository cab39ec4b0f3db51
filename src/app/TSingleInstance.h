#pragma once

#include <memory>
#include <string>

namespace zz {

class TInstanceLock;

// The program runs once per user: the first start holds a lock file named
// after the program's GUID for its whole run; a second start finds it held
// and ends at once, before the database is touched.
//
// The lock lives where only this user can write, so no other local user can
// take it first and keep the program (or its service) from starting:
// $XDG_RUNTIME_DIR when that is a folder of this user's that no one else
// may write in, else a folder of the user's own, "$XDG_STATE_HOME/
// zedu-ziduvi" (by default "~/.local/state/zedu-ziduvi"), created with mode
// 0700. Never a shared folder such as /tmp.
class TSingleInstance {
 public:
  static constexpr const char* kGuid = "{DEEBBAC7-2487-472D-BDD6-C37844E2892C}";
  static constexpr const char* kFolderName = "zedu-ziduvi";

  // "<folder>/<GUID>.lock" with the folder above; empty when this user has
  // neither a runtime folder nor a home. Creates nothing.
  static std::string lockPath();

  enum class Outcome {
    kClaimed,           // this process is the one instance
    kRunningElsewhere,  // another process holds the lock: end at once
    kForeign,           // the lock file or its folder is another user's: end, naming it
    kUnavailable,       // no lock file can be made here; run unguarded
  };

  // Makes the lock's own folder when missing (0700; an own folder open to
  // others is closed to them) and takes the lock into `*lock` when it is
  // free. `*error` (when given) says why it was not taken, with the path.
  static Outcome claim(std::unique_ptr<TInstanceLock>* lock, std::string* error);
};

}  // namespace zz
