#include "net/TControlFrameParser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace zz {
namespace {

using Status = TControlFrameParser::Status;

std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

std::vector<uint8_t> frameBytes(std::string_view word, const std::string& payload) {
  const auto frame = TControlFrame::make(word, bytesOf(payload));
  EXPECT_TRUE(frame.has_value());
  return frame ? frame->bytes() : std::vector<uint8_t>{};
}

void appendTo(TControlFrameParser& parser, const std::vector<uint8_t>& bytes) {
  parser.append(bytes.data(), bytes.size());
}

// Everything the parser gives until it needs more bytes.
std::vector<TControlFrameParser::Item> drain(TControlFrameParser& parser) {
  std::vector<TControlFrameParser::Item> items;
  while (auto item = parser.next()) items.push_back(std::move(*item));
  return items;
}

TEST(TControlFrameTest, BuiltFrameHasLengthZeroPayloadAndChecksum) {
  const auto bytes = frameBytes(TControlFrame::kStart, "ab");
  const std::vector<uint8_t> expected = {'K', 'A', 'R', 'T', 'S', 'T', 'T', 'Z', 'N', 'T', 0,
                                         6,   0,   0,   'a', 'b', static_cast<uint8_t>(0x100 - (6 + 'a' + 'b'))};
  EXPECT_EQ(bytes, expected);
}

TEST(TControlFrameTest, ReplyRepeatsTheBlockUnderTheNewWord) {
  const auto frame = TControlFrame::make(TControlFrame::kStart, bytesOf("xyz"));
  ASSERT_TRUE(frame);
  const auto reply = frame->replyBytes(TControlFrame::kAck);
  ASSERT_EQ(reply.size(), frame->bytes().size());
  EXPECT_EQ(std::string(reply.begin(), reply.begin() + 11), std::string("KARTACKZNT\0", 11));
  EXPECT_TRUE(std::equal(frame->block().begin(), frame->block().end(), reply.begin() + 11));
}

TEST(TControlFrameTest, PayloadTooLongOrWrongWordIsNotBuilt) {
  const std::vector<uint8_t> largest(TControlFrame::kMaxPayloadLength, 'x');
  const std::vector<uint8_t> tooLong(TControlFrame::kMaxPayloadLength + 1, 'x');
  const auto frame = TControlFrame::make(TControlFrame::kPassing, largest);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->block().size(), TControlFrame::kMaxBlockLength);
  EXPECT_TRUE(frame->checksumValid());
  EXPECT_FALSE(TControlFrame::make(TControlFrame::kPassing, tooLong));
  EXPECT_FALSE(TControlFrame::make("KARTSHORT", {}));
}

TEST(TControlFrameParserTest, WholeFrameComesOutWithItsWordAndPayload) {
  TControlFrameParser parser;
  appendTo(parser, frameBytes(TControlFrame::kPresets, std::string("\x58\x02" "5\0Ivanov\0", 11)));
  const auto items = drain(parser);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].status, Status::kFrame);
  EXPECT_TRUE(items[0].frame.wordIs(TControlFrame::kPresets));
  EXPECT_EQ(std::string(items[0].frame.payload().begin(), items[0].frame.payload().end()),
            std::string("\x58\x02" "5\0Ivanov\0", 11));
  EXPECT_EQ(parser.pending(), 0u);
}

// A frame cut at every possible place, the two pieces arriving apart, gives
// the same frame, and nothing before its last byte.
TEST(TControlFrameParserTest, FrameCutAnywhereWaitsForItsRest) {
  const auto whole = frameBytes(TControlFrame::kPassingAck, std::string("12\0\x10\x27\0\0\x03\0", 9));
  for (size_t cut = 0; cut <= whole.size(); ++cut) {
    TControlFrameParser parser;
    parser.append(whole.data(), cut);
    const auto early = drain(parser);
    EXPECT_TRUE(early.empty() || cut == whole.size()) << "cut at " << cut;
    EXPECT_EQ(parser.pending(), cut == whole.size() ? 0u : cut) << "cut at " << cut;
    parser.append(whole.data() + cut, whole.size() - cut);
    auto items = early;
    for (auto& item : drain(parser)) items.push_back(std::move(item));
    ASSERT_EQ(items.size(), 1u) << "cut at " << cut;
    EXPECT_EQ(items[0].status, Status::kFrame);
    EXPECT_EQ(items[0].frame.bytes(), whole);
  }
}

TEST(TControlFrameParserTest, FramesArrivingTogetherAllComeOutInOrder) {
  std::vector<uint8_t> stream = bytesOf("garbage");
  const auto start = frameBytes(TControlFrame::kStart, "");
  const auto finish = frameBytes(TControlFrame::kFinish, "");
  stream.insert(stream.end(), start.begin(), start.end());
  stream.insert(stream.end(), finish.begin(), finish.end());
  stream.insert(stream.end(), start.begin(), start.begin() + 5);  // the next one, cut

  TControlFrameParser parser;
  appendTo(parser, stream);
  const auto items = drain(parser);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_TRUE(items[0].frame.wordIs(TControlFrame::kStart));
  EXPECT_TRUE(items[1].frame.wordIs(TControlFrame::kFinish));
  EXPECT_EQ(parser.skippedBytes(), 7u);
  EXPECT_EQ(parser.pending(), 5u);
}

TEST(TControlFrameParserTest, WrongChecksumIsReportedAndDropped) {
  auto bad = frameBytes(TControlFrame::kStart, "x");
  bad.back() ^= 0x01;
  const auto good = frameBytes(TControlFrame::kFinish, "");
  TControlFrameParser parser;
  appendTo(parser, bad);
  appendTo(parser, good);
  const auto items = drain(parser);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].status, Status::kBadChecksum);
  EXPECT_EQ(items[1].status, Status::kFrame);
  EXPECT_TRUE(items[1].frame.wordIs(TControlFrame::kFinish));
}

// Block lengths 0 to 3 cannot hold the length, the zero and the checksum.
TEST(TControlFrameParserTest, ImpossibleLengthSkipsToTheNextWord) {
  for (uint8_t length = 0; length < TControlFrame::kMinBlockLength; ++length) {
    std::vector<uint8_t> stream = bytesOf(std::string("KARTSTTZNT\0", 11));
    stream.push_back(length);
    stream.push_back(0);
    const auto good = frameBytes(TControlFrame::kFinish, "");
    stream.insert(stream.end(), good.begin(), good.end());
    TControlFrameParser parser;
    appendTo(parser, stream);
    const auto items = drain(parser);
    ASSERT_EQ(items.size(), 2u) << "length " << int(length);
    EXPECT_EQ(items[0].status, Status::kBadLength);
    EXPECT_EQ(items[1].status, Status::kFrame);
    EXPECT_TRUE(items[1].frame.wordIs(TControlFrame::kFinish));
    EXPECT_EQ(parser.pending(), 0u);
  }
}

TEST(TControlFrameParserTest, LengthBeyondWhatArrivedIsHeldNotRead) {
  std::vector<uint8_t> stream = bytesOf(std::string("KARTSETZNT\0", 11));
  stream.push_back(0xFF);  // a block of 65535 bytes is announced
  stream.push_back(0xFF);
  stream.push_back(0);
  stream.push_back(0x58);
  TControlFrameParser parser;
  appendTo(parser, stream);
  EXPECT_FALSE(parser.next());
  EXPECT_EQ(parser.pending(), stream.size());
  parser.clear();
  EXPECT_EQ(parser.pending(), 0u);
  EXPECT_FALSE(parser.next());
}

// A length no real message has is dropped at once, not waited for: the
// frame behind it comes out in the same call.
TEST(TControlFrameParserTest, LengthAboveTheLongestRealMessageIsDroppedAtOnce) {
  for (const size_t length : {TControlFrame::kMaxRealBlockLength + 1, size_t{0xFFFF}}) {
    std::vector<uint8_t> stream = bytesOf(std::string("KARTSETZNT\0", 11));
    stream.push_back(static_cast<uint8_t>(length & 0xFF));
    stream.push_back(static_cast<uint8_t>(length >> 8));
    stream.push_back(0);
    const auto good = frameBytes(TControlFrame::kStart, "");
    stream.insert(stream.end(), good.begin(), good.end());
    TControlFrameParser parser(TControlFrame::kMaxRealBlockLength);
    appendTo(parser, stream);
    const auto items = drain(parser);
    ASSERT_EQ(items.size(), 2u) << "length " << length;
    EXPECT_EQ(items[0].status, Status::kBadLength);
    EXPECT_TRUE(items[1].frame.wordIs(TControlFrame::kStart));
    EXPECT_EQ(parser.pending(), 0u);
  }
  // The longest real one is still a frame.
  TControlFrameParser parser(TControlFrame::kMaxRealBlockLength);
  appendTo(parser, frameBytes(TControlFrame::kPresets,
                              std::string(TControlFrame::kMaxRealBlockLength - 4, 'x')));
  const auto items = drain(parser);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].status, Status::kFrame);
}

// A length too long by a little swallows the frames behind it; when the
// checksum then fails, they are still found.
TEST(TControlFrameParserTest, FramesSwallowedByAWrongLengthAreFoundAfterItsChecksumFails) {
  std::vector<uint8_t> stream = bytesOf(std::string("KARTSTTZNT\0", 11));
  const auto start = frameBytes(TControlFrame::kStart, "");
  const auto finish = frameBytes(TControlFrame::kFinish, "");
  const size_t claimed = 3 + start.size() + finish.size();  // its own 3 bytes and both frames
  stream.push_back(static_cast<uint8_t>(claimed));
  stream.push_back(0);
  stream.push_back(0);
  stream.insert(stream.end(), start.begin(), start.end());
  stream.insert(stream.end(), finish.begin(), finish.end());
  TControlFrameParser parser;
  appendTo(parser, stream);
  const auto items = drain(parser);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].status, Status::kBadChecksum);
  EXPECT_TRUE(items[1].frame.wordIs(TControlFrame::kStart));
  EXPECT_TRUE(items[2].frame.wordIs(TControlFrame::kFinish));
  EXPECT_EQ(items[2].status, Status::kFrame);
}

// An unfinished frame given up leaves the bytes after its word to be read
// again.
TEST(TControlFrameParserTest, DroppingTheUnfinishedFrontFindsTheFramesHeldBehindIt) {
  std::vector<uint8_t> stream = bytesOf(std::string("KARTSTTZNT\0", 11));
  stream.push_back(200);  // announced, never completed
  stream.push_back(0);
  stream.push_back(0);
  const auto finish = frameBytes(TControlFrame::kFinish, "");
  stream.insert(stream.end(), finish.begin(), finish.end());
  TControlFrameParser parser;
  appendTo(parser, stream);
  EXPECT_TRUE(drain(parser).empty());
  const uint64_t before = parser.frontPosition();
  parser.dropFront();
  EXPECT_GT(parser.frontPosition(), before);
  const auto items = drain(parser);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_TRUE(items[0].frame.wordIs(TControlFrame::kFinish));
}

// A word not followed by its zero byte is a different word: it must not be
// taken for a known one.
TEST(TControlFrameParserTest, WordWithoutItsZeroByteIsNoKnownWord) {
  auto bytes = frameBytes(TControlFrame::kStart, "");
  bytes[TControlFrame::kWordLength] = 'X';
  TControlFrameParser parser;
  appendTo(parser, bytes);
  const auto items = drain(parser);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].status, Status::kFrame);
  EXPECT_FALSE(items[0].frame.wordIs(TControlFrame::kStart));
  EXPECT_EQ(items[0].frame.word(), "KARTSTTZNTX");
}

TEST(TControlFrameParserTest, PartOfKartAtTheEndIsKeptForTheNextBytes) {
  TControlFrameParser parser;
  appendTo(parser, bytesOf("noiseKA"));
  EXPECT_FALSE(parser.next());
  EXPECT_EQ(parser.pending(), 2u);
  const auto frame = frameBytes(TControlFrame::kStart, "");
  parser.append(frame.data() + 2, frame.size() - 2);
  const auto items = drain(parser);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_TRUE(items[0].frame.wordIs(TControlFrame::kStart));
}

// Noise with "KART" and random lengths scattered in it: the parser keeps
// less than one frame whatever arrives, and is ready for a frame once the
// unfinished one is dropped.
TEST(TControlFrameParserTest, FloodOfNoiseStaysBounded) {
  std::mt19937 random(1311);
  std::uniform_int_distribution<int> byte(0, 255);
  TControlFrameParser parser;
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> chunk(4096);
    for (auto& b : chunk) b = static_cast<uint8_t>(byte(random));
    const size_t at = static_cast<size_t>(byte(random)) * 8;
    std::memcpy(chunk.data() + at, "KARTSETZNT", 10);
    chunk[at + 10] = round % 2 == 0 ? 0 : chunk[at + 10];
    appendTo(parser, chunk);
    drain(parser);
    ASSERT_LT(parser.pending(), TControlFrame::kMaxFrameLength) << "round " << round;
  }
  EXPECT_GT(parser.skippedBytes(), 0u);
  parser.clear();
  appendTo(parser, frameBytes(TControlFrame::kFinish, "ok"));
  const auto items = drain(parser);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].status, Status::kFrame);
}

}  // namespace
}  // namespace zz
