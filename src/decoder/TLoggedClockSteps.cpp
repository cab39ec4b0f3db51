#include "decoder/TLoggedClockSteps.h"

#include <cstdio>
#include <limits>

#include "common/Cp1251.h"
#include "decoder/TDecoderClock.h"
#include "decoder/TPassingLogLine.h"

namespace zz {
namespace {

constexpr std::string_view kStepText = "Часы декодера ";
constexpr size_t kFields = 6;
constexpr size_t kWhenLength = 19;  // "dd.mm.yyyy hh:nn:ss"
// A passing line names its arrival in whole seconds: its stamp minus its
// arrival reads up to this much more than it did live.
constexpr int64_t kSecondMs = 1000;
// A step line is written when the first passing on the new clock is timed:
// up to a hold (a passing waits for the heartbeat that tells the step) and
// a heartbeat's interval after the step.
constexpr int64_t kLineAfterStepMs = 10000;
// Timestamps beyond this are garbage; they are left as they are.
constexpr uint64_t kLargestTimestamp = uint64_t{1} << 60;

}  // namespace

std::string TLoggedClockSteps::formatLine(std::string_view when, unsigned decoderNumber,
                                          std::string_view from, const Step& step) {
  char text[320];
  const int length = std::snprintf(
      text, sizeof text,
      "%.*s\tЧасы декодера %u (%.*s) шагнули примерно на %+lld мс; его проезды пересчитаны на "
      "прежние часы\t%llu\t%lld\t%lld\t%lld\n",
      static_cast<int>(when.size()), when.data(), decoderNumber, static_cast<int>(from.size()),
      from.data(), static_cast<long long>(step.shiftMs - step.beforeMs),
      static_cast<unsigned long long>(step.pcSeconds), static_cast<long long>(step.beforeMs),
      static_cast<long long>(step.shiftMs), static_cast<long long>(step.offsetMs));
  if (length <= 0 || static_cast<size_t>(length) >= sizeof text) return std::string();
  return std::string(text, static_cast<size_t>(length));
}

std::optional<TLoggedClockSteps::Step> TLoggedClockSteps::parse(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  while (fields.size() <= kFields) {
    const size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos
                                                                      : tab - start));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  if (fields.size() != kFields || TPassingLogLine::trimField(fields[0]).size() != kWhenLength) return std::nullopt;
  static const std::string stepText = toCp1251(kStepText);
  if (!fields[1].starts_with(stepText)) return std::nullopt;
  Step step;
  if (!TPassingLogLine::parseField(fields[2], step.pcSeconds) || !TPassingLogLine::parseField(fields[3], step.beforeMs) ||
      !TPassingLogLine::parseField(fields[4], step.shiftMs) || !TPassingLogLine::parseField(fields[5], step.offsetMs)) {
    return std::nullopt;
  }
  return step;
}

void TLoggedClockSteps::add(const Step& step) {
  const int64_t lineMs = static_cast<int64_t>(step.pcSeconds) * 1000;
  // The clock before the step; already known when the previous line left
  // off where this one begins.
  if (eras_.empty() || eras_.back().shiftMs != step.beforeMs) {
    Era before;
    before.shiftMs = step.beforeMs;
    before.offsetMs = step.offsetMs - (step.shiftMs - step.beforeMs);
    before.fromPcMs = eras_.empty() ? std::numeric_limits<int64_t>::min() : eras_.back().fromPcMs;
    eras_.push_back(before);
  }
  Era after;
  after.shiftMs = step.shiftMs;
  after.offsetMs = step.offsetMs;
  after.fromPcMs = lineMs - kLineAfterStepMs;
  eras_.push_back(after);
}

uint64_t TLoggedClockSteps::toFirstClock(uint64_t timestampMs, uint64_t pcSeconds) const {
  if (eras_.empty() || timestampMs > kLargestTimestamp || pcSeconds > kLargestTimestamp / 1000)
    return timestampMs;
  const int64_t timestamp = static_cast<int64_t>(timestampMs);
  const int64_t arrivedMs = static_cast<int64_t>(pcSeconds) * 1000;
  const int64_t leadMs = timestamp - arrivedMs;
  constexpr int64_t kToleranceMs = TDecoderClock::kToleranceMs;

  // A passing that came live reads its clock's offset (up to a second more,
  // the arrival being whole seconds): the era nearest to it.
  size_t chosen = eras_.size();
  int64_t nearestMs = std::numeric_limits<int64_t>::max();
  for (size_t i = 0; i < eras_.size(); ++i) {
    const int64_t differenceMs = leadMs - eras_[i].offsetMs;
    if (differenceMs < -kToleranceMs || differenceMs > kToleranceMs + kSecondMs) continue;
    const int64_t distanceMs =
        differenceMs > kSecondMs / 2 ? differenceMs - kSecondMs / 2 : kSecondMs / 2 - differenceMs;
    if (distanceMs < nearestMs) {
      nearestMs = distanceMs;
      chosen = i;
    }
  }
  if (chosen == eras_.size()) {
    // A resend: the newest era whose clock puts it within that era and not
    // after its arrival, as the live clock chose.
    chosen = 0;
    for (size_t i = eras_.size(); i-- > 0;) {
      const int64_t onPcMs = timestamp - eras_[i].offsetMs;
      if (onPcMs > arrivedMs + kSecondMs + kToleranceMs) continue;
      const int64_t fromPcMs = eras_[i].fromPcMs;
      if (fromPcMs != std::numeric_limits<int64_t>::min() && onPcMs < fromPcMs - kToleranceMs)
        continue;
      chosen = i;
      break;
    }
  }
  return static_cast<uint64_t>(timestamp - eras_[chosen].shiftMs);
}

}  // namespace zz
