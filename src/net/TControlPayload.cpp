#include "net/TControlPayload.h"

#include <algorithm>
#include <string>

#include "common/Cp1251.h"

namespace zz {

namespace {

constexpr size_t kTimeLimitBytes = 2;
constexpr size_t kPassingTimeBytes = 4;
constexpr size_t kPassingLapBytes = 2;
constexpr size_t kMaxKartDigits = 9;  // always fits an int32

// Reads one zero-terminated text starting at `*at`; moves `*at` past its
// zero byte. nullopt when the zero byte is missing.
std::optional<std::string_view> readText(std::span<const uint8_t> payload, size_t* at) {
  const auto begin = payload.begin() + static_cast<std::ptrdiff_t>(*at);
  const auto zero = std::find(begin, payload.end(), uint8_t{0});
  if (zero == payload.end()) return std::nullopt;
  const std::string_view text(reinterpret_cast<const char*>(payload.data()) + *at,
                              static_cast<size_t>(zero - begin));
  *at += text.size() + 1;
  return text;
}

}  // namespace

std::optional<int32_t> TControlPayload::parseKartNumber(std::string_view text) {
  bool negative = false;
  if (!text.empty() && text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  if (text.empty() || text.size() > kMaxKartDigits) return std::nullopt;
  int32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

std::optional<TRemotePresets> TControlPayload::decodePresets(std::span<const uint8_t> payload) {
  if (payload.size() < kTimeLimitBytes) return std::nullopt;
  TRemotePresets result;
  result.timeLimitSeconds = static_cast<int32_t>(payload[0] | (payload[1] << 8));
  size_t at = kTimeLimitBytes;
  while (at < payload.size()) {
    const auto numberText = readText(payload, &at);
    if (!numberText) return std::nullopt;
    const auto number = parseKartNumber(*numberText);
    if (!number) return std::nullopt;
    if (at >= payload.size()) return std::nullopt;  // a number without its name
    const auto name = readText(payload, &at);
    if (!name) return std::nullopt;
    result.presets.push_back(TPresetItem{*number, fromCp1251(*name)});
  }
  return result;
}

std::vector<uint8_t> TControlPayload::encodePassing(const THitDataItem& passing) {
  const std::string number = std::to_string(passing.kartNumber);
  const uint32_t time = passing.sinceStartMs;
  const uint32_t laps = static_cast<uint32_t>(passing.lapCount) & 0xFFFF;
  std::vector<uint8_t> out(number.begin(), number.end());
  out.push_back(0);
  for (size_t i = 0; i < kPassingTimeBytes; ++i) out.push_back(static_cast<uint8_t>(time >> (8 * i)));
  for (size_t i = 0; i < kPassingLapBytes; ++i) out.push_back(static_cast<uint8_t>(laps >> (8 * i)));
  return out;
}

std::optional<THitDataItem> TControlPayload::decodePassing(std::span<const uint8_t> payload) {
  size_t at = 0;
  const auto numberText = readText(payload, &at);
  if (!numberText) return std::nullopt;
  const auto number = parseKartNumber(*numberText);
  if (!number || payload.size() - at != kPassingTimeBytes + kPassingLapBytes) return std::nullopt;
  THitDataItem passing;
  passing.kartNumber = *number;
  for (size_t i = 0; i < kPassingTimeBytes; ++i) {
    passing.sinceStartMs |= static_cast<uint32_t>(payload[at + i]) << (8 * i);
  }
  at += kPassingTimeBytes;
  passing.lapCount = static_cast<int32_t>(payload[at] | (payload[at + 1] << 8));
  return passing;
}

bool TControlPayload::sameOnWire(const THitDataItem& queued, const THitDataItem& acknowledged) {
  return queued.kartNumber == acknowledged.kartNumber &&
         queued.sinceStartMs == acknowledged.sinceStartMs &&
         (static_cast<uint32_t>(queued.lapCount) & 0xFFFF) ==
             (static_cast<uint32_t>(acknowledged.lapCount) & 0xFFFF);
}

}  // namespace zz
