#pragma once

#include <string>

namespace zz {

// The small settings file "<program folder>/zedu-ziduvi.ini", read once at
// start-up. It only changes the last column of the standings: which lap sum
// it shows and under what title.
class TSettingsFile {
 public:
  static constexpr const char* kFileName = "/zedu-ziduvi.ini";
  static constexpr const char* kDefaultLapSumTitle = "Сумма кругов";
  static constexpr size_t kMaxLineBytes = 1024;  // longer lines are cut
  // A settings file is a few lines; reading stops after this many bytes.
  static constexpr size_t kMaxFileBytes = 64 * 1024;

  // The "Сумма кругов" column sums every lap (0) or the N best laps.
  int lapSumCount = 0;
  std::string lapSumTitle = kDefaultLapSumTitle;  // UTF-8

  // Reads the file at `path`. A missing file, unknown lines and values
  // other than the ones understood change nothing. Text is taken as UTF-8
  // when it is valid UTF-8, else as code page 1251 (files written on the
  // track's old PCs). Only an ordinary file is read: a FIFO or a device in
  // its place (which would be read forever) is refused, and so is a file
  // that is there but cannot be opened; then `*problem` (when given) says
  // so, for the log, and the defaults stand.
  static TSettingsFile read(const std::string& path, std::string* problem = nullptr);
};

}  // namespace zz
