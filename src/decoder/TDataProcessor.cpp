#include "decoder/TDataProcessor.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>
#include <system_error>
#include <utility>

#include <time.h>

#include "common/Cp1251.h"
#include "common/DebugOutput.h"
#include "common/Messages.h"
#include "common/ProgramFolder.h"
#include "common/TimingTypes.h"
#include "decoder/AmbChecksum.h"
#include "decoder/IPassingStore.h"
#include "platform/TMessageTarget.h"
#include "platform/TSocketAddress.h"
#include "timing/TSessionManager.h"

namespace zz {
namespace {

// Status words that are not passings (their meaning is the hardware's own).
constexpr uint16_t kStatusMask = 0x3FFF;
constexpr uint16_t kStatusNotPassingA = 5555;  // 0x15B3
constexpr uint16_t kStatusNotPassingB = 4444;  // 0x115C
// Flags whose high nibble reads 7 mark records that are not timed.
constexpr uint16_t kFlagsKindMask = 0xF0;
constexpr uint16_t kFlagsNotTimed = 0x70;
constexpr uint16_t kBatteryMask = 0x0FFF;  // millivolts in the status word
constexpr int kLoopShift = 12;             // loop number in the status word's top bits

constexpr uint64_t kRemoteAnyRemoteValue = 23;  // this button is obeyed from any remote
constexpr uint16_t kStartLightsStartState = 1;
constexpr uint64_t kStartSignalDelayMs = 6000;  // lights out follows the state by 6 s

constexpr uint16_t kClockReplyOnlyWhenOff = 0x04;  // flags bit 2 of a clock request
constexpr int64_t kClockToleranceSeconds = 3600;

constexpr uint64_t kDuplicateWindowMs = 3;

constexpr int64_t kAmbInitialOffsetMs = 371085693423313;  // 0x000151801EF00ED1
constexpr int64_t kAmbOffsetToleranceMs = 3600000;
constexpr size_t kAmbMaxFields = 32;
constexpr size_t kAmbFieldTransponder = 3;
constexpr size_t kAmbFieldTime = 4;
constexpr size_t kAmbStatusLineLength = 5;
constexpr size_t kAmbPassingLineLength = 25;
constexpr uint64_t kAmbPassingKind = 2;

constexpr std::string_view kSyncRequestLog = "Запрос синхронизации от декодера.";
constexpr char kImplausibleLogFormat[] = "Проезд с невозможным временем не засчитан: %d";
constexpr int64_t kImplausibleLogIntervalSeconds = 60;

constexpr std::string_view kBoardPrefix = "SCOREBOARD";
constexpr std::string_view kBoardNumberPrefix = "SCOREBOARD:";
constexpr std::string_view kBoardStartAckText = "SCOREBOARD:ACKSTART";
constexpr std::string_view kBoardAckPrefix = "SCOREBOARD:ACK:";

uint16_t readU16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint64_t readU64(const uint8_t* p) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

void writeU16(uint8_t* p, uint16_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
}

void writeU64(uint8_t* p, uint64_t value) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The whole text as an unsigned number in `base` (10 or 16): at least one
// digit, nothing else, no overflow of `limit`.
bool parseUnsigned(std::string_view text, int base, uint64_t limit, uint64_t& out) {
  if (text.empty()) return false;
  uint64_t value = 0;
  for (const char c : text) {
    const int digit = hexDigit(c);
    if (digit < 0 || digit >= base) return false;
    if (value > (limit - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(base)) return false;
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
  }
  out = value;
  return true;
}

bool parseHex(std::string_view text, uint64_t& out) {
  return parseUnsigned(text, 16, std::numeric_limits<uint64_t>::max(), out);
}

// Reads an int the way "%d" does after a literal prefix: blanks, an optional
// sign, at least one digit; what follows the digits does not matter (a
// board's reply may end with CR LF).
bool scanInt(std::string_view text, int32_t& out) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' ||
                             text[i] == '\n' || text[i] == '\v' || text[i] == '\f')) {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  const size_t firstDigit = i;
  int64_t value = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    value = value * 10 + (text[i] - '0');
    if (value > static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1) return false;
    ++i;
  }
  if (i == firstDigit) return false;
  if (negative) value = -value;
  if (value > std::numeric_limits<int32_t>::max()) return false;
  out = static_cast<int32_t>(value);
  return true;
}

}  // namespace

TDataProcessor::PcTime TDataProcessor::systemTime() {
  const auto now = std::chrono::system_clock::now();
  const int64_t ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  PcTime time = pcTimeAt(ms / 1000, static_cast<int32_t>(ms % 1000));
  // The boot clock, not the monotonic one: a decoder's clock runs on while
  // the PC sleeps.
  timespec steady{};
  if (clock_gettime(CLOCK_BOOTTIME, &steady) == 0) {
    time.steadyMs = static_cast<int64_t>(steady.tv_sec) * 1000 + steady.tv_nsec / 1000000;
  }
  return time;
}

TDataProcessor::PcTime TDataProcessor::pcTimeAt(int64_t unixSeconds, int32_t milliseconds) {
  PcTime time;
  time.unixSeconds = unixSeconds;
  time.milliseconds = milliseconds;
  const std::time_t seconds = static_cast<std::time_t>(unixSeconds);
  std::tm local{};
  if (localtime_r(&seconds, &local) != nullptr) {
    time.year = local.tm_year + 1900;
    time.month = local.tm_mon + 1;
    time.day = local.tm_mday;
    time.hour = local.tm_hour;
    time.minute = local.tm_min;
    time.second = local.tm_sec;
  }
  return time;
}

TDataProcessor::TDataProcessor(IPassingStore* database, TMessageTarget* window,
                               int32_t remoteNumber, TScoreboardPlugin* scoreboardPlugin,
                               Clock clock, std::string logFolder)
    : database_(database),
      window_(window),
      scoreboardPlugin_(scoreboardPlugin),
      clock_(clock ? std::move(clock) : Clock(systemTime)),
      journal_(logFolder.empty() ? programPath("/Logs/") : std::move(logFolder)),
      remoteNumber_(remoteNumber),
      replyBuffer_(std::make_unique<uint8_t[]>(kReplyCapacity)),
      ambClockOffsetMs_(kAmbInitialOffsetMs),
      ambCheckedClockOffsetMs_(kAmbInitialOffsetMs) {}

TDataProcessor::~TDataProcessor() = default;

std::array<uint8_t, TDataProcessor::kRecordSize> TDataProcessor::buildRecord(
    uint16_t type, uint16_t id, uint64_t value, uint16_t status, uint16_t flags) {
  std::array<uint8_t, kRecordSize> record{};
  writeU16(record.data(), kRecordMagic);
  writeU16(record.data() + kOffsetType, type);
  writeU16(record.data() + kOffsetId, id);
  writeU64(record.data() + kOffsetValue, value);
  writeU16(record.data() + kOffsetStatus, status);
  writeU16(record.data() + kOffsetFlags, flags);
  writeU16(record.data() + kOffsetEnd, kRecordEnd);
  return record;
}

size_t TDataProcessor::processRecord(const uint8_t* record, size_t length, uint64_t source) {
  if (record == nullptr || length != kRecordSize) return 0;
  if (readU16(record) != kRecordMagic || readU16(record + kOffsetEnd) != kRecordEnd) return 0;

  const uint16_t type = readU16(record + kOffsetType);
  const uint16_t id = readU16(record + kOffsetId);
  const uint64_t value = readU64(record + kOffsetValue);
  const uint16_t status = readU16(record + kOffsetStatus);
  const uint16_t flags = readU16(record + kOffsetFlags);

  if (!held_.empty()) releaseHeld(clock_(), kSourceUnknown, true);
  switch (type) {
    case kTypePassing:
      return processPassingRecord(id, value, status, flags, source);
    case kTypeClockRequest:
      return processClockRequest(id, value, flags, source);
    case kTypeVersion: {
      const intptr_t versionInfo =
          static_cast<intptr_t>((static_cast<uint64_t>(id) << 24) | (value & 0xFFFFFF));
      post(kMsgDecoderEvent, kEventVersion, versionInfo);
      return 0;
    }
    default:
      return 0;
  }
}

size_t TDataProcessor::processPassingRecord(uint16_t id, uint64_t value, uint16_t status,
                                            uint16_t flags, uint64_t source) {
  const PcTime now = clock_();
  appendReply(kTypePassingAck, id, value);

  const bool startLights = id == static_cast<uint16_t>(kStartSignalTransponder);
  const bool remoteControl = id == static_cast<uint16_t>(kRemoteControlTransponder);
  if (!startLights) writeLogLine(now, id, value, status, flags);

  if (remoteControl) {
    // The value is the remote's number, not a time.
    if (database_ != nullptr) {
      const float volts = static_cast<float>(status & kBatteryMask) * 0.001f;
      database_->storeTransponderPass(id, value, volts);
    }
    processRemoteButton(value, flags, now.intervalMs() / 1000);
    return replyUsed_;
  }
  if (startLights) {
    // The lights report their state with other values; only their start
    // signal carries a time.
    if (database_ != nullptr && flags == 0) {
      const float volts = static_cast<float>(status & kBatteryMask) * 0.001f;
      database_->storeTransponderPass(id, value, volts);
    }
    const intptr_t lightsState = (static_cast<intptr_t>(status) << 16) | flags;
    post(kMsgDecoderEvent, kEventStartLights, lightsState);
    if (flags != kStartLightsStartState) return replyUsed_;
  }

  const int64_t nowMs = now.intervalMs();
  TDecoderClock* clock = clockOf(source, false);
  if (clock != nullptr && !clock->onCurrentClock(value, nowMs)) {
    // A resend, or a step of the clock: the next heartbeat tells which.
    if (held_.size() >= kMaxHeldPassings) {
      const HeldPassing oldest = held_.front();
      held_.pop_front();
      timeHeldPassing(now, oldest);
    }
    held_.push_back(HeldPassing{source, id, value, status, flags, nowMs});
    return replyUsed_;
  }
  const uint64_t timestampMs = clock != nullptr ? mapToFirstClock(*clock, now, source, value, nowMs)
                                                : value;
  timePassing(source, now, id, timestampMs, status, flags);
  return replyUsed_;
}

void TDataProcessor::timePassing(uint64_t source, const PcTime& now, uint16_t id,
                                 uint64_t timestampMs, uint16_t status, uint16_t flags) {
  const bool startLights = id == static_cast<uint16_t>(kStartSignalTransponder);
  if (startLights) {
    // The session's start is the moment the lights go out, not the state.
    if (timestampMs > std::numeric_limits<uint64_t>::max() - kStartSignalDelayMs) return;
    timestampMs += kStartSignalDelayMs;
    if (!plausible(now, id, timestampMs)) return;
  } else {
    if (!plausible(now, id, timestampMs)) {
      monitorPassing(id, timestampMs, source, THitOutcome::kImplausible);
      return;
    }
    if (database_ != nullptr) {
      const float volts = static_cast<float>(status & kBatteryMask) * 0.001f;
      database_->storeTransponderPass(id, timestampMs, volts);
    }
  }

  const uint16_t statusKind = status & kStatusMask;
  if (statusKind == kStatusNotPassingA || statusKind == kStatusNotPassingB) return;
  if ((flags & kFlagsKindMask) == kFlagsNotTimed) return;
  if (isDuplicate(id, timestampMs)) {
    if (!startLights) monitorPassing(id, timestampMs, source, THitOutcome::kDuplicate);
    return;
  }

  if (onPassing_ && (!passingGate_ || passingGate_())) {
    const PassingCallback& callback = onPassing_;
    const int32_t transponderId = id;
    if (window_ != nullptr) {
      window_->callAndWait([&callback, transponderId, timestampMs] {
        callback(transponderId, timestampMs);
      });
    } else {
      callback(transponderId, timestampMs);
    }
  }
  hit(id, timestampMs, status >> kLoopShift, startLights ? kSourceUnknown : source);
}

TDecoderClock* TDataProcessor::clockOf(uint64_t source, bool create) {
  const auto found = clocks_.find(source);
  if (found != clocks_.end()) return &found->second;
  if (!create || clocks_.size() >= kMaxDecoderClocks) return nullptr;
  return &clocks_[source];
}

void TDataProcessor::timeHeldPassing(const PcTime& now, const HeldPassing& passing) {
  TDecoderClock* clock = clockOf(passing.source, false);
  const uint64_t timestampMs =
      clock != nullptr
          ? mapToFirstClock(*clock, now, passing.source, passing.value, passing.arrivedPcMs)
          : passing.value;
  timePassing(passing.source, now, passing.id, timestampMs, passing.status, passing.flags);
}

uint64_t TDataProcessor::mapToFirstClock(TDecoderClock& clock, const PcTime& now, uint64_t source,
                                         uint64_t value, int64_t arrivedPcMs) {
  std::optional<TDecoderClock::FixedShift> fixed;
  const uint64_t timestampMs = clock.toFirstClock(value, arrivedPcMs, &fixed);
  if (fixed) writeClockStepLine(now, source, clock.identity(), *fixed);
  return timestampMs;
}

void TDataProcessor::releaseHeld(const PcTime& now, uint64_t source, bool expiredOnly) {
  const int64_t nowMs = now.intervalMs();
  if (expiredOnly) {
    // Held in arrival order: the ones that waited longest are in front.
    while (!held_.empty() && nowMs - held_.front().arrivedPcMs >= kHoldLimitMs) {
      const HeldPassing passing = held_.front();
      held_.pop_front();
      timeHeldPassing(now, passing);
    }
    return;
  }
  // Swapped out first: what stays keeps its order.
  std::deque<HeldPassing> waiting;
  waiting.swap(held_);
  for (const HeldPassing& passing : waiting) {
    if (passing.source == source) {
      timeHeldPassing(now, passing);
    } else {
      held_.push_back(passing);
    }
  }
}

void TDataProcessor::writeClockStepLine(const PcTime& now, uint64_t source, uint32_t identity,
                                        const TDecoderClock::FixedShift& fixed) {
  std::string from;
  if (source == kSourceSerial) {
    from = "кабель";
  } else if ((source >> 32) == (udpSource(0) >> 32)) {
    from = TSocketAddress{static_cast<uint32_t>(source), 0}.ipText();
  } else {
    from = "источник не известен";
  }
  const unsigned number = identity & 0xFF;
  char when[32];
  std::snprintf(when, sizeof when, "%02d.%02d.%04d %02d:%02d:%02d", now.day, now.month, now.year,
                now.hour, now.minute, now.second);
  TLoggedClockSteps::Step step;
  step.pcSeconds = static_cast<uint64_t>(now.unixSeconds);
  step.beforeMs = fixed.beforeMs;
  step.shiftMs = fixed.shiftMs;
  // The log names moments on the wall clock: so does the offset it keeps.
  step.offsetMs = fixed.offsetMs + now.intervalMs() - now.wallMs();
  const std::string text = TLoggedClockSteps::formatLine(when, number, from, step);
  if (text.empty()) return;
  // Read by people, and by a replay of the log, which moves the same
  // passings by the same shift.
  journal_.append(now.day, now.month, now.year, toCp1251(text));
  debugOutput("decoder clock step: " + text);
}

void TDataProcessor::releaseAllHeld() {
  const PcTime now = clock_();
  while (!held_.empty()) {
    const HeldPassing passing = held_.front();
    held_.pop_front();
    timeHeldPassing(now, passing);
  }
}

uint64_t TDataProcessor::earliestHeldPassingMs() const {
  uint64_t earliest = 0;
  for (const HeldPassing& passing : held_) {
    if (passing.id == static_cast<uint16_t>(kStartSignalTransponder)) continue;
    if (earliest == 0 || passing.value < earliest) earliest = passing.value;
  }
  return earliest;
}

void TDataProcessor::tick() {
  if (!held_.empty()) releaseHeld(clock_(), kSourceUnknown, true);
}

void TDataProcessor::processRemoteButton(uint64_t value, uint16_t flags, int64_t nowSecond) {
  if (value == kRemoteAnyRemoteValue) {
    post(kMsgDecoderEvent, kEventRemoteButton, static_cast<intptr_t>(flags) | kRemoteAnyRemoteBit);
    return;
  }
  const int64_t remote = remoteNumber_.load(std::memory_order_relaxed);
  if (remote != 0 && value != static_cast<uint64_t>(remote)) return;
  // A button repeats while held: one press per second is obeyed.
  if (nowSecond <= lastRemoteSecond_) return;
  lastRemoteSecond_ = nowSecond;
  post(kMsgDecoderEvent, kEventRemoteButton, static_cast<intptr_t>(flags));
}

size_t TDataProcessor::processClockRequest(uint16_t id, uint64_t value, uint16_t flags,
                                           uint64_t source) {
  post(kMsgDecoderEvent, kEventClockRequest, (static_cast<intptr_t>(id) << 16) | flags);
  post(kMsgDecoderEvent, kEventDecoderInfo, static_cast<intptr_t>(value >> 32));

  const PcTime pcNow = clock_();
  const int64_t now = pcNow.unixSeconds;
  const uint32_t decoderClockSeconds = static_cast<uint32_t>(value & 0xFFFFFFFFu);
  if (TDecoderClock* clock = clockOf(source, true)) {
    // The filter (the low byte of the information) changes with the
    // settings; the number and serial name the decoder.
    const uint32_t identity = static_cast<uint32_t>(value >> 40);
    // On the steady clock: a step of the PC's wall clock leaves the
    // decoder's offset as it was.
    const TDecoderClock::Reading reading =
        clock->heartbeat(identity, decoderClockSeconds, pcNow.intervalMs());
    // The daily log hears of the step with the first passing it moves,
    // by how much that passing says (TLoggedClockSteps).
    if (reading.stepped) {
      post(kMsgDecoderEvent, kEventClockStep, static_cast<intptr_t>(reading.stepMs));
    }
    if (!clock->deciding()) releaseHeld(pcNow, source, false);
  }

  const bool replyOnlyWhenOff = (flags & kClockReplyOnlyWhenOff) != 0;
  if (syncForced_.load() != 1 && replyOnlyWhenOff) {
    const int64_t decoderSeconds = static_cast<int64_t>(decoderClockSeconds);
    const int64_t difference = decoderSeconds - now;
    if (difference <= kClockToleranceSeconds && difference >= -kClockToleranceSeconds) return 0;
  }
  syncForced_.store(0);
  appendReply(kTypeClock, 0, static_cast<uint64_t>(now));
  if (database_ != nullptr && !replyOnlyWhenOff) database_->writeSysLog(std::string(kSyncRequestLog));
  return replyUsed_;
}

size_t TDataProcessor::processCompactRecord(const uint8_t* record, size_t length,
                                            uint64_t source) {
  if (record == nullptr || length < kCompactPassingSize) return 0;
  if (readU16(record) != kCompactMagic) return 0;
  const uint16_t declaredLength = readU16(record + 2);
  if (declaredLength < kCompactPassingSize || declaredLength > length) return 0;
  if (record[4] != kCompactKindPassing) return 0;

  const uint16_t id = readU16(record + 5);
  const uint64_t timestampMs = readU64(record + 7);
  const uint16_t status = readU16(record + 15);
  const uint8_t flags = record[17];
  const auto rebuilt = buildRecord(kTypePassing, id, timestampMs, status, flags);
  return processRecord(rebuilt.data(), rebuilt.size(), source);
}

int TDataProcessor::processAmbLine(std::string_view line) {
  const size_t xPosition = line.find('x');
  if (xPosition != std::string_view::npos) {
    processAmbCheckedLine(line, xPosition);
  } else if (line.find('\t') == std::string_view::npos) {
    processAmbFixedLine(line);
  }
  return 0;
}

void TDataProcessor::processAmbCheckedLine(std::string_view line, size_t xPosition) {
  const std::string_view data = line.substr(0, xPosition);
  uint64_t checksum = 0;
  if (!parseHex(line.substr(xPosition + 1), checksum)) return;
  if (checksum != ambChecksum(data)) return;

  if (!data.empty() && data.front() == '#') {
    post(kMsgDecoderEvent, kEventAmbConnected, 0);
    return;
  }
  if (data.empty() || data.front() != '@') return;

  // The fields are taken from the data alone, so that a checksum written
  // straight after the last field never sticks to it.
  std::array<std::string_view, kAmbMaxFields> fields{};
  size_t fieldCount = 0;
  size_t start = 0;
  while (fieldCount < kAmbMaxFields) {
    const size_t tab = data.find('\t', start);
    fields[fieldCount++] = data.substr(start, tab == std::string_view::npos ? tab : tab - start);
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  if (fieldCount <= kAmbFieldTime) return;

  uint64_t transponderId = 0;
  if (!parseUnsigned(fields[kAmbFieldTransponder], 10,
                     static_cast<uint64_t>(std::numeric_limits<int32_t>::max()), transponderId)) {
    return;
  }
  const std::string_view time = fields[kAmbFieldTime];
  const size_t point = time.find('.');
  if (point == std::string_view::npos) return;
  uint64_t seconds = 0;
  uint64_t milliseconds = 0;
  constexpr uint64_t kUnsignedLimit = std::numeric_limits<uint32_t>::max();
  if (!parseUnsigned(time.substr(0, point), 10, kUnsignedLimit, seconds) ||
      !parseUnsigned(time.substr(point + 1), 10, kUnsignedLimit, milliseconds)) {
    return;
  }
  // The decoder's own clock, not Unix time: on the PC's clock the heat's
  // elapsed times and gaps make sense whatever the date.
  const uint64_t decoderMs = seconds * 1000 + milliseconds;
  const uint64_t timestampMs = ambPcTime(ambCheckedClockOffsetMs_, decoderMs);
  timeAmbPassing(static_cast<int32_t>(transponderId), timestampMs);
}

void TDataProcessor::processAmbFixedLine(std::string_view line) {
  // Characters are counted from 1 in the decoder's description; substr
  // below counts from 0.
  if (line.size() == kAmbStatusLineLength) {
    uint64_t ignored = 0;
    if (parseHex(line.substr(1, 2), ignored) && parseHex(line.substr(3, 2), ignored)) {
      post(kMsgDecoderEvent, kEventAmbConnected, 0);
    }
    return;
  }
  if (line.size() != kAmbPassingLineLength) return;

  uint64_t kind = 0;
  uint64_t transponderId = 0;
  uint64_t decoderTimeMs = 0;
  if (!parseHex(line.substr(3, 2), kind) || kind != kAmbPassingKind) return;
  if (!parseHex(line.substr(5, 6), transponderId) || !parseHex(line.substr(11, 8), decoderTimeMs)) {
    return;
  }
  if (decoderTimeMs == 0) return;
  timeAmbPassing(static_cast<int32_t>(transponderId), ambPcTime(ambClockOffsetMs_, decoderTimeMs));
}

uint64_t TDataProcessor::ambPcTime(int64_t& offsetMs, uint64_t decoderMs) const {
  const PcTime now = clock_();
  const int64_t nowMs = now.unixSeconds * 1000 + now.milliseconds;
  // Both line forms carry at most 2^32 s plus 2^32 ms: far inside int64_t.
  const int64_t decoderTime = static_cast<int64_t>(decoderMs);
  const int64_t drift = decoderTime + offsetMs - nowMs;
  if (drift > kAmbOffsetToleranceMs || drift < -kAmbOffsetToleranceMs) {
    offsetMs = nowMs - decoderTime;
  }
  return static_cast<uint64_t>(decoderTime + offsetMs);
}

void TDataProcessor::timeAmbPassing(int32_t transponderId, uint64_t timestampMs) {
  if (database_ != nullptr) database_->storeTransponderPass(transponderId, timestampMs, 0.f);
  post(kMsgDecoderEvent, kEventKartsChanged, 0);
  hit(transponderId, timestampMs, 0, kSourceSerial);
}

void TDataProcessor::processScoreboardText(std::string_view text) {
  if (scoreboardPlugin_.load() != nullptr) return;
  if (text.substr(0, kBoardPrefix.size()) != kBoardPrefix) return;

  int32_t number = 0;
  if (text.starts_with(kBoardNumberPrefix) &&
      scanInt(text.substr(kBoardNumberPrefix.size()), number)) {
    post(kMsgBoard, kBoardType, number);
  } else if (text == kBoardStartAckText) {
    post(kMsgBoard, kBoardStartAck, kBoardStartDelayMs);
  } else if (text.starts_with(kBoardAckPrefix) &&
             scanInt(text.substr(kBoardAckPrefix.size()), number)) {
    post(kMsgBoard, kBoardAck, number);
  }
}

size_t TDataProcessor::takeReplies(uint8_t* destination, size_t capacity) {
  if (destination == nullptr) return 0;
  const size_t wholeRecords = capacity - capacity % kRecordSize;
  const size_t copied = replyUsed_ < wholeRecords ? replyUsed_ : wholeRecords;
  std::memcpy(destination, replyBuffer_.get(), copied);
  std::memmove(replyBuffer_.get(), replyBuffer_.get() + copied, replyUsed_ - copied);
  replyUsed_ -= copied;
  return copied;
}

void TDataProcessor::setRemoteNumber(int32_t remoteNumber) { remoteNumber_.store(remoteNumber); }

void TDataProcessor::requestTimeSync() { syncForced_.store(1); }

void TDataProcessor::setSessionManager(TSessionManager* manager) {
  manager_ = manager;
  if (manager == nullptr) {
    hitHandler_ = nullptr;
    return;
  }
  hitHandler_ = [manager](int32_t transponderId, uint64_t timestampMs, int32_t loopNumber) {
    return manager->processHit(transponderId, timestampMs, loopNumber);
  };
}

void TDataProcessor::setHitHandler(HitHandler handler) {
  manager_ = nullptr;
  hitHandler_ = std::move(handler);
}

void TDataProcessor::setOnPassing(PassingCallback callback, PassingGate gate) {
  onPassing_ = std::move(callback);
  passingGate_ = std::move(gate);
}

void TDataProcessor::setScoreboardPlugin(TScoreboardPlugin* plugin) {
  scoreboardPlugin_.store(plugin);
}

bool TDataProcessor::isDuplicate(int32_t transponderId, uint64_t timestampMs) {
  for (uint64_t i = ringHead_; i != ringTail_; ++i) {
    const RingEntry& entry = ring_[i % kDuplicateRingSize];
    if (entry.transponderId != transponderId) continue;
    const uint64_t distance = entry.timestampMs > timestampMs ? entry.timestampMs - timestampMs
                                                              : timestampMs - entry.timestampMs;
    if (distance < kDuplicateWindowMs) return true;
  }
  ring_[ringTail_ % kDuplicateRingSize] = RingEntry{transponderId, timestampMs};
  ++ringTail_;
  // One slot stays free, so the ring holds the 511 latest passings.
  if (ringTail_ - ringHead_ > kDuplicateRingSize - 1) ++ringHead_;
  return false;
}

void TDataProcessor::appendReply(uint16_t type, uint16_t id, uint64_t value) {
  if (replyUsed_ + kRecordSize > kReplyCapacity) {
    // Only a link that never takes its replies gets here; dropping the
    // newest keeps the waiting ones intact.
    debugOutput("Decoder reply buffer full: reply dropped");
    return;
  }
  const auto reply = buildRecord(type, id, value, 0, 0);
  std::memcpy(replyBuffer_.get() + replyUsed_, reply.data(), reply.size());
  replyUsed_ += reply.size();
}

void TDataProcessor::writeLogLine(const PcTime& now, uint16_t id, uint64_t value, uint16_t status,
                                  uint16_t flags) {
  char line[160];
  const int length = std::snprintf(
      line, sizeof line, "%02d.%02d.%04d %02d:%02d:%02d\t%5d\t%lu\t%llu %d\t%02x\n", now.day,
      now.month, now.year, now.hour, now.minute, now.second, static_cast<int>(id),
      static_cast<unsigned long>(now.unixSeconds), static_cast<unsigned long long>(value),
      static_cast<int>(status), static_cast<unsigned>(flags));
  if (length <= 0 || static_cast<size_t>(length) >= sizeof line) return;
  journal_.append(now.day, now.month, now.year, std::string_view(line, static_cast<size_t>(length)));
}

int TDataProcessor::commitJournal() {
  if (!journal_.pending()) return journalFailing_ ? -1 : 0;
  if (journal_.sync() == 0) {
    if (journalFailing_) {
      journalFailing_ = false;
      {
        std::lock_guard<std::mutex> guard(journalErrorMutex_);
        journalError_.clear();
      }
      post(kMsgStorage, kJournalRestored, 0);
    }
    return 0;
  }
  // The next record tries again: a freed disk lets the resends through.
  if (!journalFailing_) {
    journalFailing_ = true;
    {
      std::lock_guard<std::mutex> guard(journalErrorMutex_);
      journalError_ = journal_.lastError();
    }
    post(kMsgStorage, kJournalFailed, 0);
  }
  return -1;
}

std::string TDataProcessor::journalError() const {
  std::lock_guard<std::mutex> guard(journalErrorMutex_);
  return journalError_;
}

bool TDataProcessor::plausible(const PcTime& now, int32_t transponderId, uint64_t timestampMs) {
  const int64_t nowMs = now.unixSeconds * 1000 + now.milliseconds;
  const bool real = timestampMs <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) &&
                    static_cast<int64_t>(timestampMs) <= nowMs + kPlausibleClockSpanMs &&
                    static_cast<int64_t>(timestampMs) >= nowMs - kPlausibleClockSpanMs;
  if (real) return true;
  ++implausiblePassings_;
  // A decoder with a wrong clock sends many such records; one line a minute
  // is enough to tell the operator.
  if (database_ != nullptr && now.unixSeconds - lastImplausibleLogSecond_ >=
                                  kImplausibleLogIntervalSeconds) {
    lastImplausibleLogSecond_ = now.unixSeconds;
    char text[128];
    std::snprintf(text, sizeof text, kImplausibleLogFormat, transponderId);
    database_->writeSysLog(std::string(text));
  }
  debugOutput("passing with an impossible timestamp " + std::to_string(timestampMs) +
              " not timed");
  return false;
}

void TDataProcessor::post(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (window_ != nullptr) window_->post(message, wParam, lParam);
}

void TDataProcessor::hit(int32_t transponderId, uint64_t timestampMs, int32_t loopNumber,
                         uint64_t source) {
  if (!hitHandler_) return;
  const int taken = hitHandler_(transponderId, timestampMs, loopNumber);
  if (taken == 0) newData_ |= 1;
  if (transponderId == kStartSignalTransponder || transponderId == kRemoteControlTransponder) return;
  THitOutcome outcome = taken == 0 ? THitOutcome::kTimed : THitOutcome::kNotTimed;
  if (manager_ != nullptr) outcome = manager_->lastOutcome();
  monitorPassing(transponderId, timestampMs, source, outcome);
}

void TDataProcessor::monitorPassing(int32_t transponderId, uint64_t timestampMs, uint64_t source,
                                    THitOutcome outcome) {
  const PcTime now = clock_();
  TPassingMonitor::Entry entry;
  entry.arrivedMs = now.unixSeconds * 1000 + now.milliseconds;
  entry.transponderId = transponderId;
  entry.timestampMs = timestampMs;
  entry.source = source;
  entry.outcome = outcome;
  monitor_.record(entry);
}

}  // namespace zz
