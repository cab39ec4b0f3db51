#include "app/TSettingsFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "common/Cp1251.h"

namespace zz {
namespace {

constexpr std::string_view kLapSumTypeKey = "LAPS_SUM_TYPE";
constexpr std::string_view kLapSumTitleKey = "LAPS_SUM_TITLE";
constexpr std::string_view kBestThree = "BEST_3";
constexpr int kBestThreeCount = 3;

bool isValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t length = 1;
    if (lead >= 0xF0 && lead <= 0xF4) length = 4;
    else if (lead >= 0xE0) length = 3;
    else if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0x80) return false;
    if (i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += length;
  }
  return true;
}

std::string toUtf8(std::string_view text) {
  return isValidUtf8(text) ? std::string(text) : fromCp1251(text);
}

// The text after the first "=", or nothing when the line has none.
bool valueOf(std::string_view line, std::string_view& value) {
  const size_t equals = line.find('=');
  if (equals == std::string_view::npos) return false;
  value = line.substr(equals + 1);
  return true;
}

}  // namespace

TSettingsFile TSettingsFile::read(const std::string& path, std::string* problem) {
  TSettingsFile settings;
  auto refuse = [&](const std::string& why) {
    if (problem) *problem = "settings file " + path + " not read: " + why;
    return settings;
  };
  constexpr const char* kNotOrdinary = "it is no ordinary file (a FIFO or a device)";
  struct stat info {};
  // A device is not even opened: opening one may act on it.
  if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return refuse(kNotOrdinary);
  // Non-blocking, so a FIFO put there meanwhile does not hold the start.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? settings : refuse(std::strerror(errno));
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return refuse(kNotOrdinary);
  }
  std::unique_ptr<FILE, int (*)(FILE*)> file(::fdopen(fd, "r"), &std::fclose);
  if (!file) {
    ::close(fd);
    return refuse(std::strerror(errno));
  }
  char buffer[kMaxLineBytes + 1];
  while (std::ftell(file.get()) < static_cast<long>(kMaxFileBytes) &&
         std::fgets(buffer, sizeof buffer, file.get()) != nullptr) {
    std::string_view line(buffer);
    if (const size_t feed = line.find('\n'); feed != std::string_view::npos) {
      line = line.substr(0, feed);
    }
    // A file saved on Windows keeps its CR before the line feed.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view value;
    if (line.starts_with(kLapSumTypeKey)) {
      if (valueOf(line, value) && value == kBestThree) settings.lapSumCount = kBestThreeCount;
    } else if (line.starts_with(kLapSumTitleKey)) {
      if (valueOf(line, value)) settings.lapSumTitle = toUtf8(value);
    }
  }
  return settings;
}

}  // namespace zz
