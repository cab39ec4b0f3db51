#include "platform/TFileHandleBudget.h"

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace zz {
namespace {

// The kernel's ceiling for any process's limit; an unlimited hard limit
// cannot be set as the soft one.
uint64_t kernelCeiling() {
  std::ifstream file("/proc/sys/fs/nr_open");
  uint64_t ceiling = 0;
  if (file >> ceiling && ceiling > 0) return ceiling;
  return 1u << 20;  // the kernel's default nr_open
}

}  // namespace

TFileHandleBudget::Limit TFileHandleBudget::raiseSoftLimit() {
  Limit result;
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    result.error = std::string("getrlimit: ") + std::strerror(errno);
    return result;
  }
  const rlim_t wanted = limit.rlim_max == RLIM_INFINITY ? static_cast<rlim_t>(kernelCeiling()) : limit.rlim_max;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
    rlimit raised = limit;
    raised.rlim_cur = wanted;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) {
      limit = raised;
    } else {
      result.error = std::string("setrlimit: ") + std::strerror(errno);
    }
  }
  result.soft = limit.rlim_cur;
  result.hard = limit.rlim_max;
  return result;
}

uint64_t TFileHandleBudget::softLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  return limit.rlim_cur;
}

int TFileHandleBudget::openCount() {
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = readdir(folder)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(folder);
  return count - 1;  // the folder's own handle
}

TFileHandleBudget::Clients TFileHandleBudget::share(uint64_t limit, int inUse, const Clients& wanted) {
  const int64_t used = static_cast<int64_t>(std::max(inUse, 0)) + kReserve;
  const int64_t ceiling = static_cast<int64_t>(std::min<uint64_t>(limit, INT32_MAX));
  int64_t left = std::max<int64_t>(ceiling - used, 0);
  auto take = [&left](int want) {
    const int64_t cap = std::min<int64_t>(std::max(want, 0), left);
    left -= cap;
    return static_cast<int>(cap);
  };
  Clients caps;
  // The track's own equipment before the spectators.
  caps.remoteControl = take(wanted.remoteControl);
  caps.dataServer = take(wanted.dataServer);
  caps.feed = take(wanted.feed);
  caps.web = take(wanted.web);
  return caps;
}

std::string TFileHandleBudget::describe(uint64_t limit, int inUse, const Clients& caps) {
  return "file handles: limit " + std::to_string(limit) + ", " + std::to_string(inUse) + " open, " +
         std::to_string(kReserve) + " kept for the journal, the heat and the database; clients at most: web " +
         std::to_string(caps.web) + ", data server " + std::to_string(caps.dataServer) + ", RMonitor " +
         std::to_string(caps.feed) + ", remote control " + std::to_string(caps.remoteControl);
}

}  // namespace zz
