#include "decoder/TPassingJournal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "common/DurableFile.h"

namespace zz {

TPassingJournal::TPassingJournal(std::string folder) : folder_(std::move(folder)) {
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
}

TPassingJournal::~TPassingJournal() {
  sync();
  closeFile();
}

std::string TPassingJournal::pathFor(int day, int month, int year) const {
  char name[64];
  std::snprintf(name, sizeof name, "log_%02d_%02d_%04d.txt", day, month, year);
  return folder_ + name;
}

void TPassingJournal::append(int day, int month, int year, std::string_view line) {
  std::string path = pathFor(day, month, year);
  if (buffered_.empty() || buffered_.back().path != path) {
    buffered_.push_back(Buffered{std::move(path), std::string()});
  }
  buffered_.back().text.append(line);
}

int TPassingJournal::sync() {
  if (buffered_.empty()) return 0;
  std::vector<Buffered> lines;
  lines.swap(buffered_);
  for (const Buffered& part : lines) {
    if (writeDurably(part.path, part.text) != 0) return -1;
  }
  lastError_.clear();
  return 0;
}

int TPassingJournal::openFile(const std::string& path) {
  if (fd_ >= 0 && path == openPath_ && openFileIsAtItsPath()) return 0;
  closeFile();
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  const bool created = fd < 0 && errno == ENOENT;
  if (created) {
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 && errno == ENOENT) {
      // The folder went away under the running program.
      std::error_code ec;
      std::filesystem::create_directories(folder_, ec);
      fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    }
  }
  if (fd < 0) {
    lastError_ = path + ": " + std::strerror(errno);
    return -1;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    lastError_ = path + ": not a regular file";
    ::close(fd);
    return -1;
  }
  // A new day's log: its name in the folder must outlive a power cut as
  // surely as the lines synced into it.
  if (created && !syncFolderOf(path)) {
    lastError_ = path + ": the folder cannot be synced: " + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  fd_ = fd;
  openPath_ = path;
  return 0;
}

bool TPassingJournal::openFileIsAtItsPath() const {
  struct stat open {};
  struct stat named {};
  return ::fstat(fd_, &open) == 0 && ::stat(openPath_.c_str(), &named) == 0 &&
         open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

void TPassingJournal::closeFile() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  openPath_.clear();
}

int TPassingJournal::writeDurably(const std::string& path, const std::string& text) {
  if (openFile(path) != 0) return -1;
  struct stat before {};
  const bool sizeKnown = ::fstat(fd_, &before) == 0;
  // A partial line from an earlier failure would glue itself to the next
  // line and spoil both; end it first.
  std::string data = fragmentLeft_ ? "\n" + text : text;

  size_t written = 0;
  while (written < data.size()) {
    const ssize_t n = ::write(fd_, data.data() + written, data.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      lastError_ = path + ": " + std::strerror(n < 0 ? errno : ENOSPC);
      break;
    }
    written += static_cast<size_t>(n);
  }
  if (written == data.size() && ::fdatasync(fd_) == 0) {
    fragmentLeft_ = false;
    return 0;
  }
  if (written == data.size()) lastError_ = path + ": " + std::strerror(errno);
  // The records are not acknowledged, so the decoder sends them again: cut
  // what got through, or the log would hold them twice or half.
  if (written > 0) {
    // After a successful cut the file ends as before this write.
    if (!sizeKnown || ::ftruncate(fd_, before.st_size) != 0) fragmentLeft_ = true;
  }
  // Reopened next time: the file may have been replaced meanwhile.
  closeFile();
  return -1;
}

}  // namespace zz
