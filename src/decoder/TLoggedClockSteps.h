#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zz {

// The decoder clock steps the daily passing log records, and their replay.
// Live, the record processor moves every passing stamped on a stepped clock
// back onto the clock it had before (TDecoderClock) and writes one line per
// step. The passing lines keep the decoder's own stamps, so a heat rebuilt
// from the log (after a crash, or by an operator's replay) must move the
// same passings by the same amounts: this class reads the step lines and
// maps each logged passing as the live program did.
//
// A step line (cp1251 in the file, tab-separated, six fields):
//   "dd.mm.yyyy hh:nn:ss\tЧасы декодера N (from) шагнули примерно на +X мс; ..."
//   "\t<PC Unix s>\t<shift before, ms>\t<shift, ms>\t<decoder clock minus PC wall clock, ms>"
// A passing line has five fields, so neither is taken for the other.
class TLoggedClockSteps {
 public:
  struct Step {
    uint64_t pcSeconds = 0;  // PC Unix time the line was written
    int64_t beforeMs = 0;    // shift of the passings stamped before the step
    int64_t shiftMs = 0;     // shift of those stamped after it
    // The stepped clock minus the PC's wall clock, as live passings told it.
    int64_t offsetMs = 0;
  };

  // The line (UTF-8, with its line feed) for `step`; `when` is the PC's
  // local "dd.mm.yyyy hh:nn:ss", `decoderNumber` and `from` name the decoder.
  static std::string formatLine(std::string_view when, unsigned decoderNumber,
                                std::string_view from, const Step& step);
  // A step line of the log (cp1251, with or without its line feed); nothing
  // for any other line.
  static std::optional<Step> parse(std::string_view line);

  // Adds the log's step lines in the order of the log.
  void add(const Step& step);
  bool empty() const { return eras_.empty(); }

  // A logged passing (the decoder's stamp, the PC second it was logged) on
  // the clock the live program timed it on.
  uint64_t toFirstClock(uint64_t timestampMs, uint64_t pcSeconds) const;

 private:
  struct Era {
    int64_t shiftMs = 0;
    int64_t offsetMs = 0;      // decoder minus PC wall clock, ms
    int64_t fromPcMs = 0;      // PC ms from which its passings may have come
  };

  std::vector<Era> eras_;  // in the order the log told them
};

}  // namespace zz
