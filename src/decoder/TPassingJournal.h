#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zz {

// The daily passing log as a journal: a passing is acknowledged to the
// decoder only once its line is on the disk, because the decoder forgets it
// after the acknowledgement. Lines are collected with append() and made
// durable together by sync(), once per link cycle, so a burst of passings
// costs one disk flush and not one per record. The file of the day stays
// open between syncs.
//
// Not thread-safe: the decoder link thread owns it.
class TPassingJournal {
 public:
  // `folder` ends with "/" ("<home>/Logs/"); it is created when missing,
  // also again later if it is deleted while the program runs.
  explicit TPassingJournal(std::string folder);
  // Syncs what is still buffered, then closes the file.
  ~TPassingJournal();
  TPassingJournal(const TPassingJournal&) = delete;
  TPassingJournal& operator=(const TPassingJournal&) = delete;

  // Buffers one line (with its line feed) for the file "log_dd_mm_yyyy.txt"
  // of that date. Nothing is on the disk before sync().
  void append(int day, int month, int year, std::string_view line);

  // Writes the buffered lines and flushes them to the disk. 0 when every
  // line appended since the last sync is durable (also when there were
  // none); -1 when not: the lines are then dropped, and whatever part of
  // them reached the file is cut off again, so the decoder's resend of the
  // same records writes whole lines. lastError() says why.
  int sync();

  // Lines appended and not yet synced.
  bool pending() const { return !buffered_.empty(); }
  // Why the last sync failed ("" after a successful one).
  const std::string& lastError() const { return lastError_; }
  // The path the next line of that date goes to.
  std::string pathFor(int day, int month, int year) const;

 private:
  struct Buffered {
    std::string path;
    std::string text;
  };

  // Opens `path` for appending unless it is the open file. 0 / -1.
  int openFile(const std::string& path);
  // False when the open file was deleted or replaced since it was opened
  // (the folder removed, the file moved away): lines written to it would be
  // durable where nobody finds them.
  bool openFileIsAtItsPath() const;
  void closeFile();
  // Writes and syncs one file's text. 0 / -1 (lastError_ set).
  int writeDurably(const std::string& path, const std::string& text);

  const std::string folder_;
  std::vector<Buffered> buffered_;  // consecutive lines of one file share an entry
  std::string openPath_;            // the open file's path, "" when none
  int fd_ = -1;                     // the open file
  bool fragmentLeft_ = false;       // a failed write left a partial line that could not be cut
  std::string lastError_;
};

}  // namespace zz
