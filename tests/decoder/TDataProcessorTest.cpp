/*
 * Tests the decoder's record processor by driving it directly: binary 20-byte records, 18-byte
 * compact records, AMB text lines and scoreboard texts go in, and the tests check the replies
 * waiting for the link, the calls to the hit handler and the passing callback, the passing store,
 * the messages posted to a recording window and the daily log file. The fixture builds each
 * processor with a fake store, a fixed PC clock held in now_, and handlers that append to hits_,
 * onPassing_ and order_. The hit handler returns hitResult_, which decides whether the passing
 * counts as new data. Log lines only reach the file after commitJournal, so every log check goes
 * through committedLog or an explicit commit first.
 */
#include "decoder/TDataProcessor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <sstream>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/Messages.h"
#include "common/ProgramFolder.h"
#include "decoder/AmbChecksum.h"
#include "decoder/IPassingStore.h"
#include "decoder/TPassingLogLine.h"
#include "platform/TRecordingMessageTarget.h"
#include "support/TempDir.h"

#include "WireRecord.h"

namespace zz {
namespace {

using Message = TRecordingMessageTarget::Message;
using Bytes = std::vector<uint8_t>;

using test::wireRecord;

// Lays out a compact record by hand: AA 54 magic, a little-endian declared length, a kind byte, a
// little-endian id, an 8-byte little-endian timestamp, a little-endian status and a single flags
// byte. That makes 2+2+1+2+8+2+1 = 18 bytes, so a declared length of 18 describes exactly the
// bytes built here.
Bytes compactRecord(uint16_t declaredLength, uint8_t kind, uint16_t id, uint64_t timestamp,
                    uint16_t status, uint8_t flags) {
  Bytes bytes = {0xAA, 0x54, static_cast<uint8_t>(declaredLength & 0xFF),
                 static_cast<uint8_t>(declaredLength >> 8), kind,
                 static_cast<uint8_t>(id & 0xFF), static_cast<uint8_t>(id >> 8)};
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(timestamp >> (8 * i)));
  bytes.push_back(static_cast<uint8_t>(status & 0xFF));
  bytes.push_back(static_cast<uint8_t>(status >> 8));
  bytes.push_back(flags);
  return bytes;
}

// Builds the checked AMB form: the checksum is taken over the data alone and appended after an "x"
// as four upper-case hex digits.
std::string checkedLine(const std::string& data) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "%04X", ambChecksum(data));
  return data + "x" + hex;
}

struct StoredPass {
  int32_t transponderId;
  uint64_t timestampMs;
  float volts;
};

// Keeps every stored passing and system-log text so tests can count them. It always reports
// success, so store failures are never exercised here.
class FakePassingStore : public IPassingStore {
 public:
  int storeTransponderPass(int32_t transponderId, uint64_t timestampMs, float voltage) override {
    passes.push_back({transponderId, timestampMs, voltage});
    return 0;
  }
  void writeSysLog(const std::string& utf8Text) override { sysLog.push_back(utf8Text); }

  std::vector<StoredPass> passes;
  std::vector<std::string> sysLog;
};

// The defaulted equality and the PrintTo below let whole vectors of hits be compared with
// EXPECT_EQ and printed readably when they differ.
struct Hit {
  int32_t transponderId;
  uint64_t timestampMs;
  int32_t loopNumber;
  bool operator==(const Hit&) const = default;
};

void PrintTo(const Hit& hit, std::ostream* os) {
  *os << "{" << hit.transponderId << ", " << hit.timestampMs << ", loop " << hit.loopNumber << "}";
}

constexpr int64_t kPcSeconds = 1772874303;  // 07.03.2026 09:05:03 in the test's local time
constexpr uint64_t kNowMs = kPcSeconds * 1000ULL;  // the same moment in ms
constexpr uint64_t kDayMs = 24ULL * 3600 * 1000;
// Must match the date fields that pcTime fills in, because the processor names the log file after
// the PC's local day.
constexpr const char* kLogName = "log_07_03_2026.txt";

// Only unixSeconds and milliseconds follow the arguments; the calendar fields always read
// 07.03.2026 09:05:03. A test that moves the clock therefore keeps that date and time in the log
// unless it also edits the fields, as the day-change test does.
TDataProcessor::PcTime pcTime(int64_t unixSeconds, int32_t milliseconds = 0) {
  TDataProcessor::PcTime time;
  time.unixSeconds = unixSeconds;
  time.milliseconds = milliseconds;
  time.year = 2026;
  time.month = 3;
  time.day = 7;
  time.hour = 9;
  time.minute = 5;
  time.second = 3;
  return time;
}

class DataProcessorTest : public ::testing::Test {
 protected:
  DataProcessorTest() : savedFolder_(programFolder()) {
    setProgramFolder(home_.path());
    now_ = pcTime(kPcSeconds);
    makeProcessor(0, &store_);
  }
  ~DataProcessorTest() override { setProgramFolder(savedFolder_); }

  // Replaces the processor, so handlers and remote number start fresh. The clock lambda reads now_
  // on each call, which lets a test move time between records.
  void makeProcessor(int32_t remoteNumber, IPassingStore* database,
                     TScoreboardPlugin* plugin = nullptr) {
    processor_ = std::make_unique<TDataProcessor>(database, &window_, remoteNumber, plugin,
                                                  [this] { return now_; });
    processor_->setHitHandler([this](int32_t id, uint64_t ts, int32_t loop) {
      order_.push_back("hit");
      hits_.push_back({id, ts, loop});
      return hitResult_;
    });
    processor_->setOnPassing([this](int32_t id, uint64_t ts) {
      order_.push_back("onPassing");
      onPassing_.push_back({id, ts, -1});
    });
  }

  // Returns the number of reply bytes waiting after the record, so a passing on an empty buffer
  // gives 20 and each further answered record adds 20.
  size_t feed(uint16_t type, uint16_t id, uint64_t value, uint16_t status = 0,
              uint16_t flags = 0) {
    const Bytes record = wireRecord(type, id, value, status, flags);
    return processor_->processRecord(record.data(), record.size());
  }

  // Takes everything waiting in one go; kReplyCapacity is large enough to hold the whole buffer.
  Bytes takeReplies() {
    Bytes buffer(TDataProcessor::kReplyCapacity);
    buffer.resize(processor_->takeReplies(buffer.data(), buffer.size()));
    return buffer;
  }

  std::string logText() const { return test::readFile(home_.path() + "/Logs/" + kLogName); }
  // The day's log once the lines so far are made durable, as the link does
  // at the end of each cycle.
  std::string committedLog() {
    // Mirrors the link's end-of-cycle commit; a failure shows the processor's own error text.
    EXPECT_EQ(processor_->commitJournal(), 0) << processor_->journalError();
    return logText();
  }
  std::vector<Message> decoderEvents() const { return window_.messages(kMsgDecoderEvent); }

  test::TempDir home_;
  std::string savedFolder_;
  TDataProcessor::PcTime now_;
  TRecordingMessageTarget window_;
  FakePassingStore store_;
  std::unique_ptr<TDataProcessor> processor_;
  int hitResult_ = 0;
  std::vector<Hit> hits_;
  std::vector<Hit> onPassing_;
  std::vector<std::string> order_;
};

// ---------------------------------------------------------------------------
// Passings from the own decoders.

TEST_F(DataProcessorTest, PassingIsAcknowledgedLoggedStoredAndTimed) {
  // 56 s before the PC's clock.
  const size_t waiting = feed(1, 0x1234, 0x0000019CC78A2C3DULL, 0x2BB8, 0x0A);
  // A single passing waits as one 20-byte acknowledgement.
  EXPECT_EQ(waiting, 20u);

  // The acknowledgement is a type-2 record: AA 55, type 02 00, id 34 12, the passing's timestamp
  // as eight little-endian bytes, zero status and zero flags, then DE AD in bytes 18 and 19.
  const Bytes expectedAck = {0xAA, 0x55, 0x02, 0x00, 0x34, 0x12, 0x3D, 0x2C, 0x8A, 0xC7,
                             0x9C, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xDE, 0xAD};
  EXPECT_EQ(takeReplies(), expectedAck);
  // Taking the replies empties the buffer.
  EXPECT_EQ(processor_->replyBytes(), 0u);

  // 0x2BB8: loop 2, battery 0xBB8 = 3000 mV.
  ASSERT_EQ(hits_.size(), 1u);
  EXPECT_EQ(hits_[0], (Hit{0x1234, 0x0000019CC78A2C3DULL, 2}));
  ASSERT_EQ(store_.passes.size(), 1u);
  EXPECT_EQ(store_.passes[0].transponderId, 0x1234);
  EXPECT_EQ(store_.passes[0].timestampMs, 0x0000019CC78A2C3DULL);
  // 3000 mV is stored as 3.0 V.
  EXPECT_FLOAT_EQ(store_.passes[0].volts, 3.0f);

  // The passing callback runs before the hit handler.
  EXPECT_EQ(order_, (std::vector<std::string>{"onPassing", "hit"}));
  // The single window call is the hand-off of the passing callback to the main thread.
  EXPECT_EQ(window_.callCount(), 1) << "the passing callback runs on the main thread";
  EXPECT_EQ(processor_->newData() & 1, 1);
  EXPECT_TRUE(decoderEvents().empty());
}

TEST_F(DataProcessorTest, NewDataOnlyWhenASessionAcceptsThePassing) {
  // A handler result of -1 means no session took the passing, so newData must stay clear.
  hitResult_ = -1;
  feed(1, 7, kNowMs - 200000);
  EXPECT_EQ(hits_.size(), 1u);
  EXPECT_EQ(processor_->newData(), 0);

  hitResult_ = 0;
  feed(1, 7, kNowMs - 100000);
  EXPECT_EQ(processor_->newData(), 1);
  processor_->clearNewData();
  EXPECT_EQ(processor_->newData(), 0);
}

TEST_F(DataProcessorTest, WithoutDatabaseWindowOrSessionTheRecordIsStillAnswered) {
  processor_ = std::make_unique<TDataProcessor>(nullptr, nullptr, 0, nullptr,
                                                [this] { return now_; });
  bool called = false;
  processor_->setOnPassing([&called](int32_t, uint64_t) { called = true; });
  // With no window the callback is called directly, yet the acknowledgement is still queued.
  EXPECT_EQ(feed(1, 5, kNowMs - 123456), 20u);
  EXPECT_TRUE(called) << "without a window the callback runs on the calling thread";
  EXPECT_EQ(processor_->newData(), 0);
  // A clock request with flags 0 is answered, so 20 more bytes wait behind the first 20.
  EXPECT_EQ(feed(4, 1, 0), 40u);
  EXPECT_EQ(feed(6, 1, 0x10203), 0u);
}

struct FilterCase {
  const char* name;
  uint16_t status;
  uint16_t flags;
  bool timed;
};

class PassingFilterTest : public DataProcessorTest,
                          public ::testing::WithParamInterface<FilterCase> {};

// Whether a record is timed or filtered, it is still acknowledged (20 bytes), stored and logged;
// only the hit handler and the passing callback are skipped.
TEST_P(PassingFilterTest, FilteredRecordsAreAcknowledgedLoggedAndStoredButNotTimed) {
  const FilterCase& c = GetParam();
  EXPECT_EQ(feed(1, 42, kNowMs - 5000, c.status, c.flags), 20u);
  EXPECT_EQ(store_.passes.size(), 1u);
  // The log right-aligns the id in five columns, so id 42 shows as a tab, three blanks and 42.
  EXPECT_NE(committedLog().find("\t   42\t"), std::string::npos);
  EXPECT_EQ(hits_.size(), c.timed ? 1u : 0u);
  EXPECT_EQ(onPassing_.size(), c.timed ? 1u : 0u);
}

// 0x15B3 and 0x115C are 5555 and 4444 in decimal. These statuses are filtered whatever bits 14 and
// 15 hold, but setting bit 13 or changing the value by one lets the passing through. Among the
// flags, 0x70, 0x7F and 0x170 are filtered, while 0x60, 0xF0 and 0x07 are timed.
INSTANTIATE_TEST_SUITE_P(
    StatusAndFlags, PassingFilterTest,
    ::testing::Values(FilterCase{"status5555", 0x15B3, 0, false},
                      FilterCase{"status4444", 0x115C, 0, false},
                      FilterCase{"status5555Loop1", 0x15B3 | 0x4000, 0, false},
                      FilterCase{"status5555Loop2", 0x15B3 | 0x8000, 0, false},
                      FilterCase{"status4444Loop3", 0x115C | 0xC000, 0, false},
                      FilterCase{"status5555InBit13", 0x15B3 | 0x2000, 0, true},
                      FilterCase{"status5556", 0x15B4, 0, true},
                      FilterCase{"flags70", 0x1000, 0x70, false},
                      FilterCase{"flags7F", 0x1000, 0x7F, false},
                      FilterCase{"flags170", 0x1000, 0x170, false},
                      FilterCase{"flags60", 0x1000, 0x60, true},
                      FilterCase{"flagsF0", 0x1000, 0xF0, true},
                      FilterCase{"flags07", 0x1000, 0x07, true}),
    [](const ::testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Records that are not passings, and records that are not records.

struct SilentCase {
  const char* name;
  Bytes bytes;
};

class SilentRecordTest : public DataProcessorTest,
                         public ::testing::WithParamInterface<SilentCase> {};

// Each case must leave no trace at all: no reply, no window message, no hit, no stored passing and
// no log line.
TEST_P(SilentRecordTest, ProducesNothing) {
  const Bytes& bytes = GetParam().bytes;
  EXPECT_EQ(processor_->processRecord(bytes.data(), bytes.size()), 0u);
  EXPECT_EQ(processor_->replyBytes(), 0u);
  EXPECT_TRUE(window_.messages().empty());
  EXPECT_TRUE(hits_.empty());
  EXPECT_TRUE(store_.passes.empty());
  EXPECT_TRUE(committedLog().empty());
}

// Takes the record by value, so every case damages its own copy of the record.
Bytes withByte(Bytes bytes, size_t index, uint8_t value) {
  bytes[index] = value;
  return bytes;
}

// A valid type-1 passing, used as the base for the damaged cases below.
Bytes passing() { return wireRecord(1, 9, kNowMs - 777, 0x1000, 0); }

Bytes truncatedPassing() {
  Bytes bytes = passing();
  bytes.pop_back();
  return bytes;
}

Bytes oversizedPassing() {
  Bytes bytes = passing();
  bytes.push_back(0);
  return bytes;
}

// Types 2, 3, 5, 7, 8, 9, 0xFB and 0x0101 are silent. So are a record one byte short or one byte
// long, an empty record, 0x54 in byte 1 (the compact magic) and a changed last byte.
INSTANTIATE_TEST_SUITE_P(
    TypesAndDamage, SilentRecordTest,
    ::testing::Values(SilentCase{"ackType2", wireRecord(2, 9, 1, 0, 0)},
                      SilentCase{"type3", wireRecord(3, 9, 1, 0, 0)},
                      SilentCase{"clockType5", wireRecord(5, 0, 1, 0, 0)},
                      SilentCase{"commandAck7", wireRecord(7, 1, 1, 0, 0)},
                      SilentCase{"commandAck8", wireRecord(8, 1, 1, 0, 0)},
                      SilentCase{"brightness9", wireRecord(9, 1, 5, 0, 0)},
                      SilentCase{"lightsFB", wireRecord(0xFB, 0xFFFE, 0x1FB, 0, 0)},
                      SilentCase{"type0x0101", wireRecord(0x0101, 9, 1, 0, 0)},
                      SilentCase{"truncated", truncatedPassing()},
                      SilentCase{"oversized", oversizedPassing()},
                      SilentCase{"empty", Bytes{}},
                      SilentCase{"badMagic", withByte(passing(), 1, 0x54)},
                      SilentCase{"badEnd", withByte(passing(), 19, 0xAE)}),
    [](const ::testing::TestParamInfo<SilentCase>& info) { return std::string(info.param.name); });

// A null pointer produces nothing even when a plausible length is given.
TEST_F(DataProcessorTest, NullRecordIsIgnored) {
  EXPECT_EQ(processor_->processRecord(nullptr, 20), 0u);
  EXPECT_EQ(processor_->processCompactRecord(nullptr, 18), 0u);
  EXPECT_TRUE(hits_.empty());
}

TEST_F(DataProcessorTest, VersionRecordPostsDecoderAndVersion) {
  EXPECT_EQ(feed(6, 2, 0xAB010203ULL), 0u);
  // Code 1 carries the decoder number in the top byte and the version's low three bytes, so 2 and
  // 0xAB010203 give (2 << 24) | 0x010203; the 0xAB byte is dropped.
  EXPECT_EQ(decoderEvents(), (std::vector<Message>{{0x8000, 1, (2 << 24) | 0x010203}}));
  EXPECT_EQ(processor_->replyBytes(), 0u);
}

// ---------------------------------------------------------------------------
// Clock requests.

struct ClockCase {
  const char* name;
  int64_t decoderOffsetSeconds;  // decoder clock minus PC clock
  uint16_t flags;
  bool forced;
  bool reply;
  bool sysLog;
};

class ClockRequestTest : public DataProcessorTest,
                         public ::testing::WithParamInterface<ClockCase> {};

// A forced sync makes the next clock request get a reply even when the decoder's clock is close to
// the PC's.
TEST_P(ClockRequestTest, RepliesWithThePcClockWhenNeeded) {
  const ClockCase& c = GetParam();
  if (c.forced) processor_->requestTimeSync();
  const uint64_t decoderInfo = 0x12345607ULL;  // serial 0x1234, number 0x56, filter 7
  // The decoder's seconds sit in the low 32 bits and the decoder information in the high 32 bits.
  const uint64_t value =
      (decoderInfo << 32) | static_cast<uint32_t>(kPcSeconds + c.decoderOffsetSeconds);

  const size_t waiting = feed(4, 3, value, 0, c.flags);

  // Every clock request posts code 5, with the record id in the high half and the flags in the low
  // half, and code 9, carrying the high 32 bits of the value.
  EXPECT_EQ(decoderEvents(), (std::vector<Message>{{0x8000, 5, (3 << 16) | c.flags},
                                                   {0x8000, 9, 0x12345607}}));
  if (c.reply) {
    EXPECT_EQ(waiting, 20u);
    // The reply is a type-5 record that carries the PC's seconds.
    EXPECT_EQ(takeReplies(), wireRecord(5, 0, kPcSeconds, 0, 0));
  } else {
    EXPECT_EQ(waiting, 0u);
    EXPECT_EQ(processor_->replyBytes(), 0u);
  }
  EXPECT_EQ(store_.sysLog, c.sysLog ? std::vector<std::string>{"Запрос синхронизации от декодера."}
                                    : std::vector<std::string>{});
  EXPECT_TRUE(hits_.empty());
}

// With bit 2 set, a reply goes out only when the clock is more than 3600 s off or a sync was
// forced; exactly 3600 s either way is still in time. Without bit 2 there is always a reply plus
// one system-log line, and the other flag bits do not matter.
INSTANTIATE_TEST_SUITE_P(
    Offsets, ClockRequestTest,
    ::testing::Values(ClockCase{"inTimeWithBit2", 0, 0x04, false, false, false},
                      ClockCase{"ahead3600WithBit2", 3600, 0x04, false, false, false},
                      ClockCase{"behind3600WithBit2", -3600, 0x04, false, false, false},
                      ClockCase{"ahead3601WithBit2", 3601, 0x04, false, true, false},
                      ClockCase{"behind3601WithBit2", -3601, 0x05, false, true, false},
                      ClockCase{"inTimeWithoutBit2", 0, 0x00, false, true, true},
                      ClockCase{"inTimeOtherBitsWithoutBit2", 0, 0x0B, false, true, true},
                      ClockCase{"forcedWithBit2", 0, 0x04, true, true, false}),
    [](const ::testing::TestParamInfo<ClockCase>& info) { return std::string(info.param.name); });

// A forced sync is used up by one answered request; the same request a moment later gets no reply.
TEST_F(DataProcessorTest, ForcedSyncAnswersOnlyTheNextClockRequest) {
  processor_->requestTimeSync();
  EXPECT_EQ(feed(4, 1, kPcSeconds, 0, 0x04), 20u);
  takeReplies();
  EXPECT_EQ(feed(4, 1, kPcSeconds, 0, 0x04), 0u);
}

TEST_F(DataProcessorTest, ClockFarFromTheDecoderClockUsesItsLow32Bits) {
  // A decoder at second 0 of its own clock (just powered on).
  EXPECT_EQ(feed(4, 0, 0xFFFFFFFF00000000ULL, 0, 0x04), 20u);
  // Second 0 is far more than an hour from the PC's clock, so even with bit 2 set the request is
  // answered. Code 9 still reports the high half, all ones.
  EXPECT_EQ(decoderEvents().back(), (Message{0x8000, 9, 0xFFFFFFFF}));
}

// ---------------------------------------------------------------------------
// Remote control and start lights.

TEST_F(DataProcessorTest, RemoteButtonObeyedOncePerSecondFromTheChosenRemote) {
  // Remote number 12: only records whose value is 12 count as presses of the chosen remote.
  makeProcessor(12, &store_);
  feed(1, 0xFFFF, 12, 0, 0x01);  // start
  // At most one press per PC second is obeyed; the repeat and remote 13 post nothing.
  feed(1, 0xFFFF, 12, 0, 0x01);  // the same press, repeated within the second
  feed(1, 0xFFFF, 13, 0, 0x02);  // another remote
  now_ = pcTime(kPcSeconds + 1);
  feed(1, 0xFFFF, 12, 0, 0x02);  // finish, a second later

  EXPECT_EQ(decoderEvents(), (std::vector<Message>{{0x8000, 3, 0x01}, {0x8000, 3, 0x02}}));
  EXPECT_TRUE(hits_.empty()) << "the remote control is never timed";
  EXPECT_EQ(store_.passes.size(), 4u) << "remote records are stored like passings";
  // All four remote records are acknowledged, 4 × 20 bytes.
  EXPECT_EQ(takeReplies().size(), 80u);
}

TEST_F(DataProcessorTest, RemoteValue23IsAlwaysObeyedWithBit15) {
  makeProcessor(12, &store_);
  feed(1, 0xFFFF, 23, 0, 0x04);
  feed(1, 0xFFFF, 23, 0, 0x02);
  feed(1, 0xFFFF, 12, 0, 0x01);  // 23 does not use up the second
  // Value 23 bypasses both the remote number and the once-a-second rule, and it posts its button
  // with bit 15 set (0x8000 | flags). It also does not block the press from remote 12 in the same
  // second.
  EXPECT_EQ(decoderEvents(), (std::vector<Message>{
                                 {0x8000, 3, 0x8004}, {0x8000, 3, 0x8002}, {0x8000, 3, 0x01}}));
}

// With remote number 0, value 99 is obeyed. After the change to 5, value 99 is ignored even a
// second later, and value 5 is obeyed.
TEST_F(DataProcessorTest, RemoteNumberZeroObeysAnyRemoteAndCanBeChanged) {
  feed(1, 0xFFFF, 99, 0, 0x01);
  processor_->setRemoteNumber(5);
  now_ = pcTime(kPcSeconds + 1);
  feed(1, 0xFFFF, 99, 0, 0x01);
  now_ = pcTime(kPcSeconds + 2);
  feed(1, 0xFFFF, 5, 0, 0x03);
  EXPECT_EQ(decoderEvents(), (std::vector<Message>{{0x8000, 3, 0x01}, {0x8000, 3, 0x03}}));
}

TEST_F(DataProcessorTest, StartLightsWithState1GiveTheStartSignal6SecondsLater) {
  const uint64_t lightsOn = 1772874300000ULL;
  EXPECT_EQ(feed(1, 0xFFFE, lightsOn, 0x0003, 1), 20u);
  EXPECT_EQ(decoderEvents(), (std::vector<Message>{{0x8000, 6, (3 << 16) | 1}}));
  // State 1 (the flags) times a hit for id 0xFFFE at the lights' timestamp plus 6000 ms on loop 0.
  // Code 6 posts the status in the high half and the state in the low half.
  EXPECT_EQ(hits_, (std::vector<Hit>{{0xFFFE, lightsOn + 6000, 0}}));
  EXPECT_EQ(onPassing_.size(), 1u);
  EXPECT_TRUE(store_.passes.empty()) << "start lights are stored only with flags 0";
  EXPECT_TRUE(committedLog().empty()) << "start lights are not passings of the log";
  EXPECT_EQ(takeReplies(), wireRecord(2, 0xFFFE, lightsOn, 0, 0)) << "acknowledged as sent";
}

TEST_F(DataProcessorTest, StartLightsInOtherStatesOnlyPost) {
  feed(1, 0xFFFE, kNowMs - 9000, 0x0002, 0);
  feed(1, 0xFFFE, kNowMs - 8000, 0x0000, 4);
  // Status 2 with state 0 and status 0 with state 4 only post code 6. Both are acknowledged, 40
  // bytes in all, but only the record with state 0 is stored.
  EXPECT_EQ(decoderEvents(),
            (std::vector<Message>{{0x8000, 6, 2 << 16}, {0x8000, 6, 4}}));
  EXPECT_TRUE(hits_.empty());
  ASSERT_EQ(store_.passes.size(), 1u);
  EXPECT_EQ(store_.passes[0].transponderId, 0xFFFE);
  EXPECT_EQ(processor_->replyBytes(), 40u);
}

// ---------------------------------------------------------------------------
// Duplicates.

TEST_F(DataProcessorTest, SamePassingOverTwoPathsIsTimedOnceButAnsweredAndLoggedTwice) {
  const uint64_t crossing = kNowMs - 50000;
  // Three copies of id 301 within ±2 ms of each other are one crossing: the first is timed and the
  // other two only acknowledged, logged and stored. Kart 302, 1 ms away, is a different id and is
  // timed.
  feed(1, 301, crossing, 0x1000, 0);      // over the cable
  feed(1, 301, crossing + 2, 0x1000, 0);  // over the network, 2 ms later
  feed(1, 301, crossing - 2, 0x1000, 0);  // and 2 ms earlier
  feed(1, 302, crossing + 1, 0x1000, 0);  // another kart at the same moment

  EXPECT_EQ(hits_, (std::vector<Hit>{{301, crossing, 1}, {302, crossing + 1, 1}}));
  EXPECT_EQ(onPassing_.size(), 2u);
  EXPECT_EQ(takeReplies().size(), 80u);
  const std::string log = committedLog();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 4);
  EXPECT_EQ(store_.passes.size(), 4u);
}

// A 3 ms difference is beyond the duplicate window, so all three are timed.
TEST_F(DataProcessorTest, PassingsThreeMillisecondsApartAreBothTimed) {
  const uint64_t crossing = kNowMs - 50000;
  feed(1, 301, crossing);
  feed(1, 301, crossing + 3);
  feed(1, 301, crossing - 3);
  EXPECT_EQ(hits_.size(), 3u);
}

TEST_F(DataProcessorTest, TheRingRemembersThe511LatestPassings) {
  const uint64_t first = kNowMs - 90000;
  feed(1, 1, first);
  // Together with the first passing, these make 511 remembered passings, so id 1 at first + 1
  // still matches within 2 ms.
  for (uint16_t i = 0; i < 510; ++i) feed(1, static_cast<uint16_t>(1000 + i), first);
  feed(1, 1, first + 1);
  EXPECT_EQ(hits_.size(), 511u) << "510 passings later the first one is still remembered";

  // 1 + 510 + 1 hits make 512, so the first passing is no longer remembered and first + 1 is timed
  // as the 513th hit. Had the earlier duplicate at first + 1 taken a place in the ring, this
  // passing would have been caught as a duplicate.
  feed(1, 2000, first);  // the 511th passing after the first pushes it out
  feed(1, 1, first + 1);
  EXPECT_EQ(hits_.size(), 513u);
  // Status 0 gives loop 0.
  EXPECT_EQ(hits_.back(), (Hit{1, first + 1, 0}));
}

TEST_F(DataProcessorTest, FilteredPassingsDoNotEnterTheRing) {
  // The filtered passing is not remembered, so the real one 1 ms later is timed.
  feed(1, 7, kNowMs - 80000, 0x15B3, 0);
  feed(1, 7, kNowMs - 79999, 0x1000, 0);
  EXPECT_EQ(hits_, (std::vector<Hit>{{7, kNowMs - 79999, 1}}));
}

// ---------------------------------------------------------------------------
// The reply buffer.

TEST_F(DataProcessorTest, TakeRepliesMovesWholeRecordsAndKeepsTheRest) {
  feed(1, 1, kNowMs - 2000);
  feed(1, 2, kNowMs - 1000);
  EXPECT_EQ(processor_->replyBytes(), 40u);

  uint8_t small[30] = {};
  // A 30-byte destination takes only one whole record. The second record stays waiting and is
  // never split.
  EXPECT_EQ(processor_->takeReplies(small, sizeof small), 20u);
  EXPECT_EQ(Bytes(small, small + 20), wireRecord(2, 1, kNowMs - 2000, 0, 0));
  EXPECT_EQ(takeReplies(), wireRecord(2, 2, kNowMs - 1000, 0, 0));
  EXPECT_EQ(takeReplies(), Bytes{});
}

struct NoRoomCase {
  const char* name;
  bool destination;
  size_t capacity;
};

class TakeWithoutRoomTest : public DataProcessorTest,
                            public ::testing::WithParamInterface<NoRoomCase> {};

// With no destination, or room for less than one record, nothing moves and both replies stay whole
// and in order.
TEST_P(TakeWithoutRoomTest, KeepsEveryReply) {
  const NoRoomCase& c = GetParam();
  feed(1, 1, kNowMs - 2000);
  feed(4, 1, kPcSeconds, 0, 0);  // a clock request: answered
  uint8_t buffer[40] = {};
  EXPECT_EQ(processor_->takeReplies(c.destination ? buffer : nullptr, c.capacity), 0u);
  EXPECT_EQ(processor_->replyBytes(), 40u);
  Bytes expected = wireRecord(2, 1, kNowMs - 2000, 0, 0);
  const Bytes clock = wireRecord(5, 0, kPcSeconds, 0, 0);
  expected.insert(expected.end(), clock.begin(), clock.end());
  EXPECT_EQ(takeReplies(), expected) << "the next take still has both, whole";
}

INSTANTIATE_TEST_SUITE_P(
    Takes, TakeWithoutRoomTest,
    ::testing::Values(NoRoomCase{"noDestination", false, 100},
                      NoRoomCase{"noDestinationNoCapacity", false, 0},
                      NoRoomCase{"noCapacity", true, 0},
                      NoRoomCase{"lessThanARecord", true, 19}),
    [](const ::testing::TestParamInfo<NoRoomCase>& info) { return std::string(info.param.name); });

TEST_F(DataProcessorTest, AFullReplyBufferDropsNewRepliesButKeepsTiming) {
  // Each passing is 10 ms after the one before, so none of them is a duplicate.
  const size_t fit = TDataProcessor::kReplyCapacity / 20;  // 6553 records
  for (size_t i = 0; i < fit; ++i) {
    ASSERT_EQ(feed(1, 3, kNowMs - 100000 + 10 * i), 20 * (i + 1));
  }
  // Once the buffer is full, the acknowledgement of a new passing is dropped and the waiting count
  // stays the same, but the passing is still timed.
  EXPECT_EQ(feed(1, 3, kNowMs), 20 * fit);
  EXPECT_EQ(hits_.size(), fit + 1);
  const Bytes replies = takeReplies();
  ASSERT_EQ(replies.size(), 20 * fit);
  const Bytes lastKept(replies.end() - 20, replies.end());
  // The buffer keeps the oldest replies; the dropped reply is the newest one.
  EXPECT_EQ(lastKept, wireRecord(2, 3, kNowMs - 100000 + 10 * (fit - 1), 0, 0));
}

// ---------------------------------------------------------------------------
// Compact records.

TEST_F(DataProcessorTest, CompactPassingIsHandledAsABinaryPassing) {
  // 0x3064 is expected to give loop 3 and 0x064 = 100 mV, so the store gets 0.1 V. The
  // acknowledgement is the same binary type-2 record a 20-byte passing gets.
  const Bytes record = compactRecord(18, 1, 0x0456, 1772874301012ULL, 0x3064, 0x2A);
  EXPECT_EQ(processor_->processCompactRecord(record.data(), record.size()), 20u);
  EXPECT_EQ(takeReplies(), wireRecord(2, 0x0456, 1772874301012ULL, 0, 0));
  EXPECT_EQ(hits_, (std::vector<Hit>{{0x0456, 1772874301012ULL, 3}}));
  ASSERT_EQ(store_.passes.size(), 1u);
  EXPECT_FLOAT_EQ(store_.passes[0].volts, 0.1f);
  // The log writes the id in decimal (0x0456 = 1110), the status in decimal (0x3064 = 12388) and
  // the flags as lower-case hex (2a), followed by the PC's seconds and the raw timestamp.
  EXPECT_EQ(committedLog(), "07.03.2026 09:05:03\t 1110\t1772874303\t1772874301012 12388\t2a\n");
}

struct CompactCase {
  const char* name;
  Bytes bytes;
  bool timed;
};

class CompactRecordTest : public DataProcessorTest,
                          public ::testing::WithParamInterface<CompactCase> {};

// Only kind 1 with a declared length from 18 up to the bytes actually given is timed, and extra
// bytes past the 18 are allowed. Anything else produces no reply.
TEST_P(CompactRecordTest, OnlyWholeKindOnePassingsAreTimed) {
  const Bytes& bytes = GetParam().bytes;
  const size_t waiting = processor_->processCompactRecord(bytes.data(), bytes.size());
  EXPECT_EQ(waiting, GetParam().timed ? 20u : 0u);
  EXPECT_EQ(hits_.size(), GetParam().timed ? 1u : 0u);
}

// Declares 22 bytes and supplies exactly 22, so the length agrees with the data.
Bytes compactWithTail() {
  Bytes bytes = compactRecord(22, 1, 5, kNowMs, 0, 0);
  bytes.insert(bytes.end(), {1, 2, 3, 4});
  return bytes;
}

// The declared 18 bytes but only 17 present.
Bytes compactCut() {
  Bytes bytes = compactRecord(18, 1, 5, kNowMs, 0, 0);
  bytes.pop_back();
  return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, CompactRecordTest,
    ::testing::Values(CompactCase{"passing", compactRecord(18, 1, 5, kNowMs, 0, 0), true},
                      CompactCase{"longerRecord", compactWithTail(), true},
                      CompactCase{"kind2", compactRecord(18, 2, 5, kNowMs, 0, 0), false},
                      CompactCase{"kind0", compactRecord(18, 0, 5, kNowMs, 0, 0), false},
                      CompactCase{"cut", compactCut(), false},
                      CompactCase{"lengthTooSmall", compactRecord(17, 1, 5, kNowMs, 0, 0), false},
                      CompactCase{"lengthBeyondData", compactRecord(19, 1, 5, kNowMs, 0, 0), false},
                      CompactCase{"binaryMagic", withByte(compactRecord(18, 1, 5, kNowMs, 0, 0), 1, 0x55),
                                  false}),
    [](const ::testing::TestParamInfo<CompactCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// AMB lines.

struct AmbCase {
  const char* name;
  std::string line;
  int code;            // 0x8000 code expected (2 passing, 4 connected), 0 none
  int32_t transponder;  // for passings
  uint64_t decoderMs;   // the passing's time on the decoder's clock
};

class AmbLineTest : public DataProcessorTest, public ::testing::WithParamInterface<AmbCase> {};

// A checked passing of transponder 1 at `decoderMs` on the decoder's clock.
std::string checkedPassingAt(uint64_t decoderMs) {
  // Passing line with transponder 1 and an empty last field, so the checksum follows a tab.
  char data[64];
  std::snprintf(data, sizeof data, "@\t44\t1\t1\t%llu.%03llu\t",
                static_cast<unsigned long long>(decoderMs / 1000),
                static_cast<unsigned long long>(decoderMs % 1000));
  return checkedLine(data);
}

TEST_P(AmbLineTest, LinesAreReadStrictly) {
  const AmbCase& c = GetParam();
  constexpr uint64_t kEarlierMs = 5000;
  // The first passing of a form sets its offset to the PC's current time. Placing it 5000 ms
  // before the tested line makes the tested line map to kNowMs + 5000, whatever its raw time.
  if (c.code == 2) {
    // The decoder's clock is put on the PC's by a passing 5 s earlier on
    // it; the line's own time then shows as 5 s after the PC's now.
    processor_->processAmbLine(checkedPassingAt(c.decoderMs - kEarlierMs));
    ASSERT_EQ(hits_.size(), 1u);
    hits_.clear();
    store_.passes.clear();
    window_.clear();
  }
  // Every line, accepted or not, returns 0.
  EXPECT_EQ(processor_->processAmbLine(c.line), 0);
  if (c.code == 0) {
    EXPECT_TRUE(window_.messages().empty());
    EXPECT_TRUE(hits_.empty());
  } else if (c.code == 4) {
    EXPECT_EQ(decoderEvents(), (std::vector<Message>{{0x8000, 4, 0}}));
    EXPECT_TRUE(hits_.empty());
  } else {
    EXPECT_EQ(decoderEvents(), (std::vector<Message>{{0x8000, 2, 0}}));
    // AMB passings carry no loop or battery: loop 0 and 0 V.
    EXPECT_EQ(hits_, (std::vector<Hit>{{c.transponder, kNowMs + kEarlierMs, 0}}));
    ASSERT_EQ(store_.passes.size(), 1u);
    EXPECT_EQ(store_.passes[0].timestampMs, kNowMs + kEarlierMs);
    EXPECT_EQ(store_.passes[0].volts, 0.f);
  }
  // AMB passings are never answered, logged, nor shown to the callback.
  EXPECT_EQ(processor_->replyBytes(), 0u);
  EXPECT_TRUE(committedLog().empty());
  EXPECT_TRUE(onPassing_.empty());
}

// Flipping the lowest bit of the correct checksum gives a well-formed but wrong value.
std::string wrongChecksum(const std::string& data) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "%04X", ambChecksum(data) ^ 1);
  return data + "x" + hex;
}

// Same checksum in lower-case hex digits; the cases expect it to be accepted.
std::string lowerCaseChecksum(const std::string& data) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "%04x", ambChecksum(data));
  return data + "x" + hex;
}

// Fields after "@": two fields, the transponder (567), then the time as seconds.milliseconds. The
// trailing tab leaves an empty last field.
const char kAmbPassing[] = "@\t44\t1234\t567\t1772874290.345\t";

// The digits after the point are read as a whole number of milliseconds, so "302.5" gives 302005
// and not 302500. The checked form must end right after its four hex digits, needs the time field,
// and accepts only plain non-negative transponders that fit in int32. The fixed passing form is
// "#0102", six hex id digits, eight hex time digits and six more, 25 characters in all. A zero
// time, another kind, bad hex or a missing character reject it, and "#" with four hex digits is a
// status.
INSTANTIATE_TEST_SUITE_P(
    Forms, AmbLineTest,
    ::testing::Values(
        // Checked form.
        AmbCase{"checkedPassing", checkedLine(kAmbPassing), 2, 567, 1772874290345},
        AmbCase{"checkedPassingChecksumAfterField",
                checkedLine("@\t1\t2\t98765\t1772870703.007"), 2, 98765, 1772870703007},
        AmbCase{"checkedPassingManyFields",
                checkedLine("@\t1\t2\t8\t1772874302.5\t6\t7\t8\t9\t10\t11\t12\t13\t14\t15\t16"
                            "\t17\t18\t19\t20\t21\t22\t23\t24\t25\t26\t27\t28\t29\t30\t31\t32"
                            "\t33\t34\t"),
                2, 8, 1772874302005},
        AmbCase{"lowerCaseChecksum", lowerCaseChecksum(kAmbPassing), 2, 567, 1772874290345},
        // An AMB decoder's own clock, here 12.345 s after its start.
        AmbCase{"checkedPassingOnTheDecodersOwnClock", checkedLine("@\t44\t1234\t567\t12.345\t"), 2,
                567, 12345},
        AmbCase{"checkedStatus", checkedLine("#\t44\t1\t"), 4, 0, 0},
        AmbCase{"checkedOtherLine", checkedLine("$\t44\t1\t"), 0, 0, 0},
        AmbCase{"wrongChecksum", wrongChecksum(kAmbPassing), 0, 0, 0},
        AmbCase{"nonNumericChecksum", std::string(kAmbPassing) + "x12G4", 0, 0, 0},
        AmbCase{"checksumWithTail", checkedLine(kAmbPassing) + " ", 0, 0, 0},
        AmbCase{"emptyChecksum", std::string(kAmbPassing) + "x", 0, 0, 0},
        AmbCase{"transponderNotANumber", checkedLine("@\t44\t1234\t56a\t12.345\t"), 0, 0, 0},
        AmbCase{"transponderNegative", checkedLine("@\t44\t1234\t-5\t12.345\t"), 0, 0, 0},
        AmbCase{"transponderEmpty", checkedLine("@\t44\t1234\t\t12.345\t"), 0, 0, 0},
        AmbCase{"transponderTooLarge", checkedLine("@\t44\t1234\t2147483648\t12.345\t"), 0, 0, 0},
        AmbCase{"timeWithoutPoint", checkedLine("@\t44\t1234\t567\t12\t"), 0, 0, 0},
        AmbCase{"timeWithGarbage", checkedLine("@\t44\t1234\t567\t12.3a5\t"), 0, 0, 0},
        AmbCase{"timeWithBlank", checkedLine("@\t44\t1234\t567\t 12.345\t"), 0, 0, 0},
        AmbCase{"tooFewFields", checkedLine("@\t44\t1234\t567"), 0, 0, 0},
        // Fixed forms.
        AmbCase{"fixedStatus", "#0A1F", 4, 0, 0},
        AmbCase{"fixedStatusNotHex", "#0G1F", 0, 0, 0},
        AmbCase{"fixedStatusTooLong", "#0A1F0", 0, 0, 0},
        AmbCase{"fixedPassingTimeZero", "#01020012340000000012345A", 0, 0, 0},
        AmbCase{"fixedPassingOtherKind", "#01030012340001E24012345A", 0, 0, 0},
        AmbCase{"fixedPassingBadId", "#0102001Z340001E24012345A", 0, 0, 0},
        AmbCase{"fixedPassingBadTime", "#010200123400-1E24012345A", 0, 0, 0},
        AmbCase{"fixedPassing24Chars", "#01020012340001E24012345", 0, 0, 0},
        AmbCase{"tabWithoutChecksum", "@\t44\t1234\t567\t12.345", 0, 0, 0},
        AmbCase{"empty", "", 0, 0, 0}),
    [](const ::testing::TestParamInfo<AmbCase>& info) { return std::string(info.param.name); });

// Both line forms carry the decoder's own clock; each is put on the PC's
// clock through an offset of its own.
struct AmbFormCase {
  const char* name;
  std::string (*line)(uint32_t transponder, uint32_t decoderMs);
};

std::string fixedAmbLine(uint32_t transponder, uint32_t decoderMs) {
  char text[32];
  // Produces the 25-character fixed form: the id in six hex digits and the decoder's milliseconds
  // in eight.
  std::snprintf(text, sizeof text, "#0102%06X%08X000000", transponder, decoderMs);
  return text;
}

// Produces the checked form with the decoder's milliseconds written as seconds.millis.
std::string checkedAmbLine(uint32_t transponder, uint32_t decoderMs) {
  char data[64];
  std::snprintf(data, sizeof data, "@\t44\t9\t%u\t%u.%03u\t", transponder, decoderMs / 1000,
                decoderMs % 1000);
  return checkedLine(data);
}

class AmbClockTest : public DataProcessorTest, public ::testing::WithParamInterface<AmbFormCase> {};

// Worked: the first line maps decoder 123456 to PC 250 ms past kPcSeconds. The second line is
// 42000 ms later on the decoder and keeps that offset, so it lands at pcMs + 42000 even though the
// PC has moved on by 42650 ms.
TEST_P(AmbClockTest, PassingsFollowThePcClockThroughTheOffset) {
  const auto line = GetParam().line;
  const int64_t pcMs = kPcSeconds * 1000 + 250;
  now_ = pcTime(kPcSeconds, 250);
  processor_->processAmbLine(line(0x00ABCD, 123456));  // the first passing re-bases
  now_ = pcTime(kPcSeconds + 42, 900);                  // 42.65 s later on the PC
  processor_->processAmbLine(line(0x00ABCD, 123456 + 42000));
  // Two hours later the decoder restarts its clock: re-based again.
  now_ = pcTime(kPcSeconds + 7200, 0);
  // With the old offset, decoder 5000 would fall about two hours before the PC's now, more than an
  // hour off, so the offset is taken again and the hit lands exactly at the PC's now.
  processor_->processAmbLine(line(0x0000FF, 5000));

  EXPECT_EQ(hits_, (std::vector<Hit>{{0xABCD, static_cast<uint64_t>(pcMs), 0},
                                     {0xABCD, static_cast<uint64_t>(pcMs + 42000), 0},
                                     {0xFF, static_cast<uint64_t>((kPcSeconds + 7200) * 1000), 0}}));
  EXPECT_EQ(decoderEvents().size(), 3u);
}

TEST_P(AmbClockTest, PassingsWithinAnHourKeepTheOffset) {
  const auto line = GetParam().line;
  const int64_t pcMs = kPcSeconds * 1000;
  processor_->processAmbLine(line(1, 1000));  // re-based
  now_ = pcTime(kPcSeconds - 3598);
  // The first line sets the offset so that decoder 1000 maps to pcMs. Decoder 3000 maps to pcMs +
  // 2000, exactly 3600000 ms from the PC's new now of pcMs − 3598000, so the offset holds.
  processor_->processAmbLine(line(1, 3000));  // exactly 1 h off the PC now
  // pcMs + 2001 would be 3600001 ms away, one ms beyond the hour, so the offset is taken again and
  // the hit is the PC's now.
  processor_->processAmbLine(line(1, 3001));  // 1 ms more
  EXPECT_EQ(hits_, (std::vector<Hit>{{1, static_cast<uint64_t>(pcMs), 0},
                                     {1, static_cast<uint64_t>(pcMs + 2000), 0},
                                     {1, static_cast<uint64_t>(pcMs - 3598000), 0}}));
}

INSTANTIATE_TEST_SUITE_P(
    Forms, AmbClockTest,
    ::testing::Values(AmbFormCase{"fixed", fixedAmbLine}, AmbFormCase{"checked", checkedAmbLine}),
    [](const ::testing::TestParamInfo<AmbFormCase>& info) { return std::string(info.param.name); });

// The fixed form's offset is kNowMs − 1000, and decoder 86000000 gives the checked form a separate
// offset at kNowMs + 1000. Each later line is 1000 ms on in its own clock and lands 1000 ms after
// its own first hit, even though the PC is 1.5 s on.
TEST_F(DataProcessorTest, EachAmbLineFormKeepsItsOwnOffset) {
  processor_->processAmbLine(fixedAmbLine(1, 1000));          // the fixed clock at the PC's now
  now_ = pcTime(kPcSeconds + 1, 0);
  processor_->processAmbLine(checkedAmbLine(2, 86000000));  // another clock, re-based
  now_ = pcTime(kPcSeconds + 1, 500);                        // half a second late on the PC
  processor_->processAmbLine(fixedAmbLine(1, 2000));
  processor_->processAmbLine(checkedAmbLine(2, 86001000));
  EXPECT_EQ(hits_, (std::vector<Hit>{{1, kNowMs, 0},
                                     {2, kNowMs + 1000, 0},
                                     {1, kNowMs + 1000, 0},
                                     {2, kNowMs + 2000, 0}}))
      << "a line of one form never moves the other form's offset";
}

// The default hit result 0 marks the AMB passing as new data.
TEST_F(DataProcessorTest, AmbPassingSetsNewDataWhenTaken) {
  processor_->processAmbLine(checkedLine(kAmbPassing));
  EXPECT_EQ(processor_->newData(), 1);
}

// ---------------------------------------------------------------------------
// Scoreboard texts.

struct BoardCase {
  const char* name;
  std::string text;
  bool posted;
  uintptr_t kind;
  intptr_t value;
};

class ScoreboardTextTest : public DataProcessorTest,
                           public ::testing::WithParamInterface<BoardCase> {};

// Each reply the board accepts becomes one window message with 0x8007 and a kind: 0 for a number
// alone, 1 for ACK:n and 2 for ACKSTART, which always carries 7000.
TEST_P(ScoreboardTextTest, BoardRepliesBecomeBoardMessages) {
  const BoardCase& c = GetParam();
  processor_->processScoreboardText(c.text);
  if (c.posted) {
    EXPECT_EQ(window_.messages(), (std::vector<Message>{{0x8007, c.kind, c.value}}));
  } else {
    EXPECT_TRUE(window_.messages().empty());
  }
}

// A trailing CR LF is accepted after a number but not after ACKSTART. Negative numbers pass, while
// a number beyond range, a missing or non-numeric ACK value, other commands and a prefix without
// its colon or in lower case post nothing.
INSTANTIATE_TEST_SUITE_P(
    Texts, ScoreboardTextTest,
    ::testing::Values(BoardCase{"boardType", "SCOREBOARD:100", true, 0, 100},
                      BoardCase{"boardTypeZero", "SCOREBOARD:0", true, 0, 0},
                      BoardCase{"boardTypeNegative", "SCOREBOARD:-1", true, 0, -1},
                      BoardCase{"boardTypeWithCrLf", "SCOREBOARD:99\r\n", true, 0, 99},
                      BoardCase{"startAck", "SCOREBOARD:ACKSTART", true, 2, 7000},
                      BoardCase{"startAckWithTail", "SCOREBOARD:ACKSTART\r\n", false, 0, 0},
                      BoardCase{"ack", "SCOREBOARD:ACK:17", true, 1, 17},
                      BoardCase{"ackWithCrLf", "SCOREBOARD:ACK:17\r\n", true, 1, 17},
                      BoardCase{"ackWithoutNumber", "SCOREBOARD:ACK:", false, 0, 0},
                      BoardCase{"ackNotNumber", "SCOREBOARD:ACK:x", false, 0, 0},
                      BoardCase{"typeOverflow", "SCOREBOARD:99999999999", false, 0, 0},
                      BoardCase{"otherCommand", "SCOREBOARD:BRIGHT", false, 0, 0},
                      BoardCase{"prefixOnly", "SCOREBOARD", false, 0, 0},
                      BoardCase{"shortPrefix", "SCOREBOAR", false, 0, 0},
                      BoardCase{"lowerCase", "scoreboard:5", false, 0, 0},
                      BoardCase{"empty", "", false, 0, 0}),
    [](const ::testing::TestParamInfo<BoardCase>& info) { return std::string(info.param.name); });

TEST_F(DataProcessorTest, ScoreboardTextsAreLeftToALoadedPlugin) {
  int pluginStandIn = 0;  // only compared with null
  // Any non-null plugin pointer makes the processor leave the text alone. Clearing it with
  // setScoreboardPlugin restores the window message.
  makeProcessor(0, &store_, reinterpret_cast<TScoreboardPlugin*>(&pluginStandIn));
  processor_->processScoreboardText("SCOREBOARD:100");
  EXPECT_TRUE(window_.messages().empty());
  processor_->setScoreboardPlugin(nullptr);
  processor_->processScoreboardText("SCOREBOARD:100");
  EXPECT_EQ(window_.messages(), (std::vector<Message>{{0x8007, 0, 100}}));
}

// ---------------------------------------------------------------------------
// The daily passing log.

TEST_F(DataProcessorTest, LogLinesHaveTheExactFormat) {
  // Status 15000 and flags 0x0A appear in the log as "15000" and "0a".
  feed(1, 291, 1772874300123ULL, 15000, 0x0A);
  feed(1, 0xFFFF, 12, 0, 0x01);   // the remote control is logged
  feed(1, 0xFFFE, 1000, 0, 0x01); // the start lights are not
  feed(1, 65000, 1, 0x15B3, 0x170);
  now_.second = 4;
  now_.unixSeconds += 1;
  feed(1, 291, 1772874300123ULL, 15000, 0x0A);  // a duplicate is still logged
  // The remote record is logged as id 65535 with its value 12 and status 0; the start lights line
  // is absent. The duplicate at the end is logged again with the new PC second, 1772874304.
  EXPECT_EQ(committedLog(),
            "07.03.2026 09:05:03\t  291\t1772874303\t1772874300123 15000\t0a\n"
            "07.03.2026 09:05:03\t65535\t1772874303\t12 0\t01\n"
            "07.03.2026 09:05:03\t65000\t1772874303\t1 5555\t170\n"
            "07.03.2026 09:05:04\t  291\t1772874304\t1772874300123 15000\t0a\n");
}

TEST_F(DataProcessorTest, EachLocalDayHasItsOwnLogFile) {
  feed(1, 1, 1000);
  now_.day = 8;
  now_.hour = 0;
  feed(1, 2, 2000);
  // The file name follows the PC's local day and month, zero-padded, and the year; the line's time
  // of day comes from the hour, minute and second fields.
  now_.month = 12;
  now_.day = 31;
  now_.year = 2027;
  feed(1, 3, 3000);
  ASSERT_EQ(processor_->commitJournal(), 0) << processor_->journalError();
  const std::string logs = home_.path() + "/Logs/";
  EXPECT_NE(test::readFile(logs + "log_07_03_2026.txt").find("\t    1\t"), std::string::npos);
  EXPECT_NE(test::readFile(logs + "log_08_03_2026.txt").find("08.03.2026 00:05:03\t    2\t"),
            std::string::npos);
  EXPECT_NE(test::readFile(logs + "log_31_12_2027.txt").find("31.12.2027 00:05:03\t    3\t"),
            std::string::npos);
}

// Removing the folder and building a new processor shows that the constructor creates Logs itself.
TEST_F(DataProcessorTest, TheLogFolderIsCreatedAtConstruction) {
  std::filesystem::remove_all(home_.path() + "/Logs");
  makeProcessor(0, &store_);
  EXPECT_TRUE(std::filesystem::is_directory(home_.path() + "/Logs"));
}

TEST_F(DataProcessorTest, ALogThatCannotBeOpenedFailsTheCommitButTimingGoesOn) {
  // A folder where the day's file should be: it cannot be opened.
  std::filesystem::create_directory(home_.path() + "/Logs/" + kLogName);
  // A log directory where the file should be makes the commit fail, yet the passing is still
  // acknowledged and timed.
  EXPECT_EQ(feed(1, 77, kNowMs - 5555, 0x1000, 0), 20u);
  EXPECT_EQ(hits_, (std::vector<Hit>{{77, kNowMs - 5555, 1}}));
  EXPECT_EQ(processor_->commitJournal(), -1);

  std::filesystem::remove_all(home_.path() + "/Logs");  // the folder itself is gone
  // 40 bytes wait because the first acknowledgement was never taken. The line that failed to
  // commit is dropped and not written again later.
  EXPECT_EQ(feed(1, 78, kNowMs - 5555, 0x1000, 0), 40u);
  EXPECT_EQ(hits_.size(), 2u);
  // The folder is made again; the line that failed is not there (the
  // decoder sends that passing again).
  EXPECT_EQ(committedLog(), "07.03.2026 09:05:03\t   78\t1772874303\t1772874297445 4096\t00\n");
}

TEST_F(DataProcessorTest, AJournalThatCannotBeWrittenIsReportedOnceAndSoIsItsReturn) {
  using Messages = std::vector<Message>;
  const std::string logPath = home_.path() + "/Logs/" + kLogName;
  std::filesystem::create_directory(logPath);
  // The decoder sends the passing again and again while it is not acknowledged.
  for (int resend = 0; resend < 3; ++resend) {
    feed(1, 7, kNowMs - 3000);
    EXPECT_EQ(processor_->commitJournal(), -1);
  }
  // Resends of the same passing are duplicates, so they are logged but not timed. The failure is
  // posted once on kMsgStorage however many commits fail, and journalError names the file.
  EXPECT_EQ(processor_->commitJournal(), -1) << "nothing new, and still not written";
  EXPECT_EQ(window_.messages(kMsgStorage), (Messages{{0x8009, TDataProcessor::kJournalFailed, 0}}));
  EXPECT_NE(processor_->journalError().find(kLogName), std::string::npos)
      << processor_->journalError();
  EXPECT_EQ(hits_.size(), 1u) << "the resends are not timed again";

  // Once the file can be written, the next commit succeeds and posts kJournalRestored once, and
  // the error text is cleared.
  std::filesystem::remove(logPath);
  feed(1, 7, kNowMs - 3000);
  EXPECT_EQ(processor_->commitJournal(), 0);
  feed(1, 8, kNowMs - 2000);
  EXPECT_EQ(processor_->commitJournal(), 0);
  EXPECT_EQ(window_.messages(kMsgStorage), (Messages{{0x8009, TDataProcessor::kJournalFailed, 0},
                                                     {0x8009, TDataProcessor::kJournalRestored, 0}}));
  EXPECT_EQ(processor_->journalError(), "");
  // Only what was committed is in the log, each line whole.
  std::vector<std::pair<int32_t, uint64_t>> logged;
  std::istringstream log(logText());
  for (std::string line; std::getline(log, line);) {
    const auto parsed = TPassingLogLine::parse(line);
    ASSERT_TRUE(parsed) << line;
    logged.emplace_back(parsed->transponderId, parsed->timestampMs);
  }
  // Lines from the failed commits are gone; only the two passings committed after recovery are in
  // the file, each one parsing as a whole line.
  EXPECT_EQ(logged, (std::vector<std::pair<int32_t, uint64_t>>{{7, kNowMs - 3000},
                                                                {8, kNowMs - 2000}}));

  // A new failure is a new warning.
  std::filesystem::remove(logPath);
  std::filesystem::create_directory(logPath);
  feed(1, 9, kNowMs - 1000);
  EXPECT_EQ(processor_->commitJournal(), -1);
  EXPECT_EQ(window_.messages(kMsgStorage).size(), 3u);
  EXPECT_EQ(window_.messages(kMsgStorage).back(),
            (Message{0x8009, TDataProcessor::kJournalFailed, 0}));
}

// ---------------------------------------------------------------------------
// Timestamps that cannot be real.

struct ClockSpanCase {
  const char* name;
  uint64_t timestampMs;
  bool timed;
};

class PassingTimestampTest : public DataProcessorTest,
                             public ::testing::WithParamInterface<ClockSpanCase> {};

TEST_P(PassingTimestampTest, OnlyPassingsWithinADayOfThePcClockAreTimed) {
  const ClockSpanCase& c = GetParam();
  EXPECT_EQ(feed(1, 42, c.timestampMs, 0x1000, 0), 20u);
  EXPECT_EQ(takeReplies(), wireRecord(2, 42, c.timestampMs, 0, 0)) << "acknowledged as sent";
  // Even a timestamp that cannot be real is acknowledged and logged exactly as received.
  const auto logged = TPassingLogLine::parse(committedLog());
  ASSERT_TRUE(logged) << logText();
  EXPECT_EQ(logged->transponderId, 42);
  EXPECT_EQ(logged->timestampMs, c.timestampMs) << "logged as it came";

  EXPECT_EQ(hits_.size(), c.timed ? 1u : 0u);
  EXPECT_EQ(onPassing_.size(), c.timed ? 1u : 0u);
  EXPECT_EQ(store_.passes.size(), c.timed ? 1u : 0u);
  EXPECT_EQ(processor_->newData(), c.timed ? 1 : 0);
  // Such a passing is not stored and not timed; it is counted instead, and a system-log line names
  // its transponder.
  EXPECT_EQ(processor_->implausiblePassings(), c.timed ? 0u : 1u);
  EXPECT_EQ(store_.sysLog, c.timed ? std::vector<std::string>{}
                                   : std::vector<std::string>{
                                         "Проезд с невозможным временем не засчитан: 42"});
}

// The accepted span is kNowMs ± kDayMs inclusive, so one millisecond more either way is rejected.
// Zero, 2^63 and the largest uint64 fall outside it.
INSTANTIATE_TEST_SUITE_P(
    AroundThePcClock, PassingTimestampTest,
    ::testing::Values(
        ClockSpanCase{"largest", std::numeric_limits<uint64_t>::max(), false},
        ClockSpanCase{"twoToThe63", 1ULL << 63, false},
        ClockSpanCase{"zero", 0, false},
        ClockSpanCase{"aDayAndAMillisecondAhead", kNowMs + kDayMs + 1, false},
        ClockSpanCase{"aDayAndAMillisecondBehind", kNowMs - kDayMs - 1, false},
        ClockSpanCase{"aDayAhead", kNowMs + kDayMs, true},
        ClockSpanCase{"aDayBehind", kNowMs - kDayMs, true},
        ClockSpanCase{"aMillisecondLessThanADayAhead", kNowMs + kDayMs - 1, true},
        ClockSpanCase{"aMillisecondLessThanADayBehind", kNowMs - kDayMs + 1, true},
        ClockSpanCase{"now", kNowMs, true}),
    [](const ::testing::TestParamInfo<ClockSpanCase>& info) { return std::string(info.param.name); });

// Passings 5 and 6 arrive in the same second and 7 arrives 59 s later, so only 5 is told. At 60 s,
// 8 is told again. All four are counted and acknowledged, 80 bytes.
TEST_F(DataProcessorTest, ImpossibleTimestampsAreCountedAndToldOnceAMinute) {
  feed(1, 5, 0);
  feed(1, 6, std::numeric_limits<uint64_t>::max());
  now_ = pcTime(kPcSeconds + 59);
  feed(1, 7, 0);
  EXPECT_EQ(store_.sysLog, (std::vector<std::string>{"Проезд с невозможным временем не засчитан: 5"}));
  now_ = pcTime(kPcSeconds + 60);
  feed(1, 8, 0);
  EXPECT_EQ(store_.sysLog, (std::vector<std::string>{"Проезд с невозможным временем не засчитан: 5",
                                                     "Проезд с невозможным временем не засчитан: 8"}));
  EXPECT_EQ(processor_->implausiblePassings(), 4u);
  EXPECT_TRUE(hits_.empty());
  EXPECT_EQ(takeReplies().size(), 80u) << "every one acknowledged";
}

// Checks the real clock source against the C library. unixSeconds must fall between two time()
// readings and the calendar fields must match localtime_r of those seconds, so the day file
// follows local time.
TEST(DataProcessorClockTest, SystemTimeReadsThePcClockInLocalTime) {
  const std::time_t before = std::time(nullptr);
  const TDataProcessor::PcTime now = TDataProcessor::systemTime();
  const std::time_t after = std::time(nullptr);
  EXPECT_GE(now.unixSeconds, before);
  EXPECT_LE(now.unixSeconds, after);
  EXPECT_GE(now.milliseconds, 0);
  EXPECT_LT(now.milliseconds, 1000);
  // localtime_r is used so the comparison does not share a static buffer with other code.
  const std::time_t seconds = static_cast<std::time_t>(now.unixSeconds);
  std::tm local{};
  ASSERT_NE(localtime_r(&seconds, &local), nullptr);
  EXPECT_EQ(now.year, local.tm_year + 1900);
  EXPECT_EQ(now.month, local.tm_mon + 1);
  EXPECT_EQ(now.day, local.tm_mday);
  EXPECT_EQ(now.hour, local.tm_hour);
  EXPECT_EQ(now.minute, local.tm_min);
  EXPECT_EQ(now.second, local.tm_sec);
}

}  // namespace
}  // namespace zz
