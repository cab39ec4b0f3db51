#pragma once

#include <string>
#include <string_view>

namespace zz {

class TZentorEvent;
struct TEventFileError;

// The event file: one "KEY:value" record a line, cp1251, CR LF, written whole
// after every change and read once when an event is opened. Reads every
// older form of the records.
class TEventFile {
 public:
  // Longest line taken, bytes with its line break.
  static constexpr size_t kMaxLineBytes = 64 * 1024;
  // Largest file taken, bytes.
  static constexpr size_t kMaxFileBytes = 256u * 1024 * 1024;

  // The whole file for the event, as bytes to write.
  static std::string serialize(const TZentorEvent& event);

  // Reads `content` into `event`, which must be freshly made (the caller
  // keeps the event in use apart until this succeeds). The event is never
  // written. Lines that match no record are skipped and listed in
  // `error.skippedLines`; a missing final line break is no fault. 0, or -1
  // with `error` telling the line and the reason; the event is then
  // half-read and must be dropped.
  static int parse(TZentorEvent& event, std::string_view content, TEventFileError& error);
  // As parse, for the file at `path`.
  static int readPath(TZentorEvent& event, const std::string& path, TEventFileError& error);
};

}  // namespace zz
