#include "net/TControlServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/Cp1251.h"
#include "common/Messages.h"
#include "net/RemoteClient.h"
#include "net/TControlPayload.h"
#include "platform/TRecordingMessageTarget.h"

namespace zz {
namespace {

using test::kTestDeadline;
using test::kLoopback;
using test::kOtherLoopback;
using test::RemoteClient;
using Message = TRecordingMessageTarget::Message;

using test::waitUntil;

// "KARTSETZNT" payload: seconds, then (kart number, pilot name) pairs; the
// names are UTF-8 here and cp1251 on the wire.
std::string presetsPayload(int seconds, const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string payload;
  payload += static_cast<char>(seconds & 0xFF);
  payload += static_cast<char>((seconds >> 8) & 0xFF);
  for (const auto& [number, name] : pairs) {
    payload += number;
    payload += '\0';
    payload += toCp1251(name);
    payload += '\0';
  }
  return payload;
}

std::string passingPayload(const THitDataItem& passing) {
  const auto bytes = TControlPayload::encodePassing(passing);
  return std::string(bytes.begin(), bytes.end());
}

// A session of karts 1, 2, 3, 5 and 12, with a server that turns every
// millisecond so that 200 turns pass in a fraction of a second.
class TControlServerTest : public ::testing::Test {
 protected:
  static constexpr int32_t kResendTurns = 200;

  // The age after which an unfinished frame is given up.
  virtual std::chrono::milliseconds unfinishedFrameAge() const { return std::chrono::milliseconds(200); }

  void SetUp() override {
    TControlServer::Timing timing;
    timing.turnSleep = std::chrono::milliseconds(1);
    timing.resendTurns = kResendTurns;
    timing.unfinishedFrameAge = unfinishedFrameAge();
    server_.setTiming(timing);
    server_.setKartNumbers({1, 2, 3, 5, 12});
    server_.start();
    ASSERT_TRUE(waitUntil([&] { return server_.listeningPort() != 0; }));
    ASSERT_GT(server_.listeningPort(), 0);
    port_ = static_cast<uint16_t>(server_.listeningPort());
  }

  // Connects a remote and waits until the server has taken it as its client.
  void connect(RemoteClient& remote, uint32_t fromIp = kLoopback) {
    ASSERT_TRUE(remote.connect(port_, fromIp));
    ASSERT_TRUE(remote.send(TControlFrame::kClearPresets));
    const auto reply = remote.readFrame();
    ASSERT_TRUE(reply && reply->wordIs(TControlFrame::kAck)) << "the server did not take the remote";
    window_.clear();
  }

  void waitTurns(uint64_t count) {
    const uint64_t target = server_.turns() + count;
    ASSERT_TRUE(waitUntil([&] { return server_.turns() >= target; }));
  }

  // The wParam of every 0x84B0 in `messages`, oldest first.
  static std::vector<uintptr_t> kindsIn(const std::vector<Message>& messages) {
    std::vector<uintptr_t> kinds;
    for (const Message& message : messages) {
      if (message.message == kMsgRemoteControl) kinds.push_back(message.wParam);
    }
    return kinds;
  }

  std::vector<uintptr_t> remoteKinds() const { return kindsIn(window_.messages()); }

  bool waitForKinds(const std::vector<uintptr_t>& kinds) {
    return window_.waitFor([&](const std::vector<Message>& messages) { return kindsIn(messages) == kinds; },
                           std::chrono::duration_cast<std::chrono::milliseconds>(kTestDeadline));
  }

  static int countWord(const std::vector<TControlFrame>& frames, std::string_view word) {
    int count = 0;
    for (const auto& frame : frames) count += frame.wordIs(word);
    return count;
  }

  TRecordingMessageTarget window_;
  TControlServer server_{&window_, 0};
  uint16_t port_ = 0;
};

TEST_F(TControlServerTest, PresetsOf600SecondsSetTenMinutesAndTheDrivers) {
  RemoteClient remote;
  connect(remote);
  const std::string payload = presetsPayload(600, {{"5", "Иванов Пётр"}, {"12", "Smith"}});
  ASSERT_TRUE(remote.send(TControlFrame::kPresets, payload));

  const auto reply = remote.readFrame();
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->wordIs(TControlFrame::kAck));
  const auto sent = TControlFrame::make(TControlFrame::kPresets, std::vector<uint8_t>(payload.begin(), payload.end()));
  EXPECT_EQ(reply->block(), sent->block()) << "the reply repeats the block";

  ASSERT_TRUE(waitForKinds({TControlServer::kPresetsReceived}));
  // What the main window reads on the message.
  EXPECT_EQ(server_.timeLimit(), 600);
  EXPECT_EQ(server_.timeLimit() / 60, 10);
  ASSERT_EQ(server_.presetCount(), 2);
  EXPECT_EQ(server_.presetAt(0), (TPresetItem{5, "Иванов Пётр"}));
  EXPECT_EQ(server_.presetAt(1), (TPresetItem{12, "Smith"}));
  EXPECT_EQ(server_.presetAt(2), (TPresetItem{-1, ""}));
  EXPECT_EQ(server_.presetAt(-1), (TPresetItem{-1, ""}));
  EXPECT_EQ(server_.presets().presets.size(), 2u);
}

TEST_F(TControlServerTest, PresetsNamingAnUnknownKartAreRefusedAsAWhole) {
  RemoteClient remote;
  connect(remote);
  ASSERT_TRUE(remote.send(TControlFrame::kPresets, presetsPayload(300, {{"1", "Anna"}})));
  ASSERT_TRUE(remote.readFrame());
  ASSERT_TRUE(waitForKinds({TControlServer::kPresetsReceived}));

  // Kart 7 is not in the karts list; kart 2 is.
  ASSERT_TRUE(remote.send(TControlFrame::kPresets, presetsPayload(600, {{"2", "Boris"}, {"7", "Vera"}})));
  const auto reply = remote.readFrame();
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->wordIs(TControlFrame::kNack));

  // A later accepted frame proves the refused one was handled before it.
  ASSERT_TRUE(remote.send(TControlFrame::kStart));
  ASSERT_TRUE(remote.readFrame());
  ASSERT_TRUE(waitForKinds({TControlServer::kPresetsReceived, TControlServer::kStartRequested}));
  EXPECT_EQ(server_.timeLimit(), 300) << "nothing of the refused presets is kept";
  ASSERT_EQ(server_.presetCount(), 1);
  EXPECT_EQ(server_.presetAt(0), (TPresetItem{1, "Anna"}));
}

TEST_F(TControlServerTest, KartListChangesDecideWhichPresetsAreAccepted) {
  RemoteClient remote;
  connect(remote);
  server_.clearKartNumbers();
  server_.addKartNumber(42);
  ASSERT_TRUE(remote.send(TControlFrame::kPresets, presetsPayload(60, {{"1", "Anna"}})));
  EXPECT_TRUE(remote.readFrame()->wordIs(TControlFrame::kNack));
  ASSERT_TRUE(remote.send(TControlFrame::kPresets, presetsPayload(60, {{"42", "Anna"}})));
  EXPECT_TRUE(remote.readFrame()->wordIs(TControlFrame::kAck));
}

TEST_F(TControlServerTest, MalformedPresetsAreRefused) {
  RemoteClient remote;
  connect(remote);
  const std::string noNameZero = std::string("\x58\x02" "1\0Anna", 8);
  ASSERT_TRUE(remote.send(TControlFrame::kPresets, noNameZero));
  EXPECT_TRUE(remote.readFrame()->wordIs(TControlFrame::kNack));
  ASSERT_TRUE(remote.send(TControlFrame::kPresets, ""));
  EXPECT_TRUE(remote.readFrame()->wordIs(TControlFrame::kNack));
  EXPECT_EQ(server_.presetCount(), 0);
  EXPECT_TRUE(remoteKinds().empty());
}

TEST_F(TControlServerTest, ClearStartAndFinishPostTheirMessages) {
  RemoteClient remote;
  connect(remote);
  ASSERT_TRUE(remote.send(TControlFrame::kPresets, presetsPayload(600, {{"3", "Gleb"}})));
  ASSERT_TRUE(remote.send(TControlFrame::kClearPresets));
  ASSERT_TRUE(remote.send(TControlFrame::kStart));
  ASSERT_TRUE(remote.send(TControlFrame::kFinish));
  for (int i = 0; i < 4; ++i) {
    const auto reply = remote.readFrame();
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->wordIs(TControlFrame::kAck)) << "reply " << i;
  }
  ASSERT_TRUE(waitForKinds({TControlServer::kPresetsReceived, TControlServer::kPresetsCleared,
                            TControlServer::kStartRequested, TControlServer::kFinishRequested}));
  EXPECT_EQ(server_.timeLimit(), 0);
  EXPECT_EQ(server_.presetCount(), 0);
  for (const Message& message : window_.messages(kMsgRemoteControl)) EXPECT_EQ(message.lParam, 0);
}

TEST_F(TControlServerTest, UnknownWordGetsTheNegativeReply) {
  RemoteClient remote;
  connect(remote);
  ASSERT_TRUE(remote.send("KARTHELLO!", "hi"));
  const auto reply = remote.readFrame();
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->wordIs(TControlFrame::kNack));
  EXPECT_EQ(reply->payload().size(), 2u);
  EXPECT_TRUE(remoteKinds().empty());
}

TEST_F(TControlServerTest, WrongChecksumGetsNoReply) {
  RemoteClient remote;
  connect(remote);
  auto damaged = TControlFrame::make(TControlFrame::kStart, std::vector<uint8_t>{})->bytes();
  damaged.back() ^= 0x55;
  ASSERT_TRUE(remote.sendBytes(damaged));
  ASSERT_TRUE(remote.send(TControlFrame::kFinish));

  // The first reply is the finish's: the damaged start got none.
  const auto reply = remote.readFrame();
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->wordIs(TControlFrame::kAck));
  EXPECT_EQ(reply->block(), TControlFrame::make(TControlFrame::kFinish, std::vector<uint8_t>{})->block());
  ASSERT_TRUE(waitForKinds({TControlServer::kFinishRequested}));
  EXPECT_EQ(server_.droppedFrames(), 1u);
}

TEST_F(TControlServerTest, FramesTogetherOrInPiecesAreAllHandled) {
  RemoteClient remote;
  connect(remote);
  // Two frames in one write, then one frame a byte at a time.
  auto both = TControlFrame::make(TControlFrame::kStart, std::vector<uint8_t>{})->bytes();
  const auto finish = TControlFrame::make(TControlFrame::kFinish, std::vector<uint8_t>{})->bytes();
  both.insert(both.end(), finish.begin(), finish.end());
  ASSERT_TRUE(remote.sendBytes(both));
  ASSERT_TRUE(remote.readFrame());
  ASSERT_TRUE(remote.readFrame());
  const auto start = TControlFrame::make(TControlFrame::kStart, std::vector<uint8_t>{})->bytes();
  for (const uint8_t byte : start) {
    ASSERT_TRUE(remote.sendBytes({byte}));
    waitTurns(2);
  }
  const auto reply = remote.readFrame();
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->wordIs(TControlFrame::kAck));
  ASSERT_TRUE(waitForKinds({TControlServer::kStartRequested, TControlServer::kFinishRequested,
                            TControlServer::kStartRequested}));
}

// A passing goes out at once, again every 200 turns while it is not
// acknowledged, and never after its acknowledgement.
TEST_F(TControlServerTest, PassingIsResentUntilAcknowledged) {
  RemoteClient remote;
  connect(remote);
  const THitDataItem passing{5, 65432, 3};
  const uint64_t beforeQueued = server_.turns();
  server_.queueHit(passing);

  const auto first = remote.readFrame();
  ASSERT_TRUE(first);
  const uint64_t afterFirst = server_.turns();
  ASSERT_TRUE(first->wordIs(TControlFrame::kPassing));
  EXPECT_EQ(first->block().size(), std::string("5").size() + 11);
  EXPECT_EQ(std::string(first->payload().begin(), first->payload().end()), passingPayload(passing));

  // Let five resend periods pass, then ask something: every frame before its
  // reply was sent before it. (The reply goes out early in its turn, before
  // that turn's sending, hence the one turn more.)
  waitTurns(5 * kResendTurns + 1);
  ASSERT_TRUE(remote.send(TControlFrame::kStart));
  const auto frames = remote.readUntil(TControlFrame::kAck);
  const uint64_t afterProbe = server_.turns();
  ASSERT_FALSE(frames.empty());
  const int resent = countWord(frames, TControlFrame::kPassing);
  // At least five periods passed after the first sending; at most the
  // turns counted from before the queueing to after the reply.
  EXPECT_GE(resent, 5) << "resent too rarely";
  EXPECT_LE(resent, static_cast<int>((afterProbe - beforeQueued) / kResendTurns)) << "resent too often";
  EXPECT_GE(afterProbe - afterFirst, 5u * kResendTurns);
  for (const auto& frame : frames) {
    if (frame.wordIs(TControlFrame::kPassing)) {
      EXPECT_EQ(frame.block(), first->block());
    }
  }

  // The acknowledgement: the remote echoes the passing's payload.
  ASSERT_TRUE(remote.send(TControlFrame::kPassingAck, passingPayload(passing)));
  const auto ackReply = remote.readUntil(TControlFrame::kNack);
  ASSERT_FALSE(ackReply.empty());
  EXPECT_EQ(std::string(ackReply.back().payload().begin(), ackReply.back().payload().end()),
            passingPayload(passing));
  EXPECT_EQ(server_.queuedPassings(), 0u);

  waitTurns(3 * kResendTurns);
  ASSERT_TRUE(remote.send(TControlFrame::kFinish));
  const auto after = remote.readUntil(TControlFrame::kAck);
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(countWord(after, TControlFrame::kPassing), 0) << "resent after its acknowledgement";
}

TEST_F(TControlServerTest, OnlyTheAcknowledgedPassingStopsAndTheNextGoesOutAtOnce) {
  RemoteClient remote;
  connect(remote);
  const THitDataItem kart1{1, 40000, 1}, kart2{2, 41000, 1}, kart1Again{1, 80000, 2};
  server_.queueHit(kart1);
  server_.queueHit(kart2);
  auto frames = remote.readUntil(TControlFrame::kPassing);
  ASSERT_FALSE(frames.empty());

  // An acknowledgement that matches nothing removes nothing.
  ASSERT_TRUE(remote.send(TControlFrame::kPassingAck, passingPayload(THitDataItem{1, 40000, 9})));
  ASSERT_FALSE(remote.readUntil(TControlFrame::kNack).empty());
  EXPECT_EQ(server_.queuedPassings(), 2u);

  ASSERT_TRUE(remote.send(TControlFrame::kPassingAck, passingPayload(kart1)));
  ASSERT_FALSE(remote.readUntil(TControlFrame::kNack).empty());
  EXPECT_EQ(server_.queuedPassings(), 1u);

  // The next sending carries kart 2 alone.
  std::optional<TControlFrame> resent;
  while ((resent = remote.readFrame()) && !resent->wordIs(TControlFrame::kPassing)) {
  }
  ASSERT_TRUE(resent);
  EXPECT_EQ(std::string(resent->payload().begin(), resent->payload().end()), passingPayload(kart2));

  ASSERT_TRUE(remote.send(TControlFrame::kPassingAck, passingPayload(kart2)));
  ASSERT_FALSE(remote.readUntil(TControlFrame::kNack).empty());
  EXPECT_EQ(server_.queuedPassings(), 0u);

  // With the queue emptied the wait is over: a new passing goes out within a
  // few turns, not a whole resend period later.
  const uint64_t queuedAt = server_.turns();
  server_.queueHit(kart1Again);
  const auto next = remote.readFrame();
  ASSERT_TRUE(next);
  EXPECT_TRUE(next->wordIs(TControlFrame::kPassing));
  EXPECT_EQ(std::string(next->payload().begin(), next->payload().end()), passingPayload(kart1Again));
  EXPECT_LT(server_.turns() - queuedAt, static_cast<uint64_t>(kResendTurns));
}

// A remote away for a while (out of Wi-Fi range, a reconnect) gets the
// passings of that time as soon as it is back.
TEST_F(TControlServerTest, PassingsWaitForTheRemoteAndGoOutWhenItReconnects) {
  {
    RemoteClient first;
    connect(first);
    first.connection().shutdownAndClose();
  }
  ASSERT_TRUE(waitUntil([&] { return !server_.clientConnected(); }));
  const std::vector<THitDataItem> whileAway = {{3, 1000, 1}, {5, 1200, 1}, {3, 41000, 2}};
  for (const THitDataItem& passing : whileAway) server_.queueHit(passing);
  waitTurns(3 * kResendTurns);  // several sending turns pass without a remote
  EXPECT_EQ(server_.queuedPassings(), whileAway.size()) << "kept while nobody listens";

  RemoteClient again;
  ASSERT_TRUE(again.connect(port_));
  std::vector<std::string> received;
  for (size_t i = 0; i < whileAway.size(); ++i) {
    const auto frame = again.readFrame();
    ASSERT_TRUE(frame) << "passing " << i;
    ASSERT_TRUE(frame->wordIs(TControlFrame::kPassing));
    received.emplace_back(frame->payload().begin(), frame->payload().end());
  }
  std::vector<std::string> expected;
  for (const THitDataItem& passing : whileAway) expected.push_back(passingPayload(passing));
  EXPECT_EQ(received, expected) << "in the order they happened";

  // A new session forgets them.
  server_.clearHits();
  EXPECT_EQ(server_.queuedPassings(), 0u);
}

TEST_F(TControlServerTest, TheQueueIsBoundedAndLosesItsOldestPassings) {
  const size_t extra = 10;
  for (size_t i = 0; i < TControlServer::kMaxQueuedPassings + extra; ++i) {
    server_.queueHit(THitDataItem{1, static_cast<uint32_t>(i), static_cast<int32_t>(i)});
  }
  EXPECT_EQ(server_.queuedPassings(), TControlServer::kMaxQueuedPassings);
  RemoteClient remote;
  ASSERT_TRUE(remote.connect(port_));
  const auto first = remote.readFrame();
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->wordIs(TControlFrame::kPassing));
  EXPECT_EQ(std::string(first->payload().begin(), first->payload().end()),
            passingPayload(THitDataItem{1, static_cast<uint32_t>(extra), static_cast<int32_t>(extra)}));
}

TEST_F(TControlServerTest, SecondRemoteReplacesTheFirst) {
  RemoteClient first, second;
  connect(first);
  connect(second);
  EXPECT_TRUE(first.waitClosed()) << "the first remote is closed";
  ASSERT_TRUE(second.send(TControlFrame::kStart));
  const auto reply = second.readFrame();
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->wordIs(TControlFrame::kAck));

  server_.queueHit(THitDataItem{12, 5000, 1});
  const auto passing = second.readFrame();
  ASSERT_TRUE(passing);
  EXPECT_TRUE(passing->wordIs(TControlFrame::kPassing)) << "passings go to the remote now connected";
}

TEST_F(TControlServerTest, RemoteFromAnAddressNotAllowedIsRefused) {
  ASSERT_EQ(server_.setAllowedPeers("127.0.0.1"), 0);
  RemoteClient allowed;
  connect(allowed);

  RemoteClient stranger;
  ASSERT_TRUE(stranger.connect(port_, kOtherLoopback));
  EXPECT_TRUE(stranger.waitClosed());
  EXPECT_TRUE(waitUntil([&] { return server_.refusedConnections() == 1; }));

  // The allowed remote keeps its place.
  ASSERT_TRUE(allowed.send(TControlFrame::kStart));
  const auto reply = allowed.readFrame();
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->wordIs(TControlFrame::kAck));
  ASSERT_TRUE(waitForKinds({TControlServer::kStartRequested}));
}

TEST_F(TControlServerTest, RangeAdmitsItsAddressesAndNarrowingItDropsTheClient) {
  ASSERT_EQ(server_.setAllowedPeers("10.0.0.0/8, 127.0.0.0/30"), 0);
  RemoteClient remote;
  connect(remote, kOtherLoopback);

  ASSERT_EQ(server_.setAllowedPeers("127.0.0.1"), 0);
  EXPECT_TRUE(remote.waitClosed()) << "a remote the new list excludes is disconnected";
}

TEST_F(TControlServerTest, UnreadableListAdmitsNobody) {
  EXPECT_EQ(server_.setAllowedPeers("127.0.0.1/40"), -1);
  RemoteClient remote;
  ASSERT_TRUE(remote.connect(port_));
  EXPECT_TRUE(remote.waitClosed());

  ASSERT_EQ(server_.setAllowedPeers(""), 0);
  RemoteClient again;
  connect(again);
}

// A frame that announces a little more than ever comes is given up by its
// age, though the remote keeps talking; the frames it held back are answered.
TEST_F(TControlServerTest, UnfinishedFrameIsGivenUpByItsAgeAndTheNextAnswered) {
  RemoteClient remote;
  connect(remote);
  // 200 bytes announced, 3 sent.
  std::vector<uint8_t> cut = {'K', 'A', 'R', 'T', 'S', 'T', 'T', 'Z', 'N', 'T', 0, 200, 0, 0, 1, 2};
  ASSERT_TRUE(remote.sendBytes(cut));
  const auto sentAt = std::chrono::steady_clock::now();
  ASSERT_TRUE(remote.send(TControlFrame::kFinish));
  ASSERT_TRUE(remote.send(TControlFrame::kClearPresets));
  const auto reply = remote.readFrame();
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->wordIs(TControlFrame::kAck));
  EXPECT_GE(std::chrono::steady_clock::now() - sentAt, unfinishedFrameAge());
  const auto second = remote.readFrame();
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->wordIs(TControlFrame::kAck));
  ASSERT_TRUE(waitForKinds({TControlServer::kFinishRequested, TControlServer::kPresetsCleared}));
  EXPECT_EQ(server_.droppedFrames(), 1u);
}

// With an age too long to matter, only the length itself can free the
// server: a length no real message has is dropped at once.
class TControlServerPatientTest : public TControlServerTest {
 protected:
  std::chrono::milliseconds unfinishedFrameAge() const override { return std::chrono::hours(1); }
};

TEST_F(TControlServerPatientTest, ImpossibleLengthIsDroppedAndTheNextFrameAnsweredAtOnce) {
  RemoteClient remote;
  connect(remote);
  for (const uint16_t length : {uint16_t{0xFFFF}, uint16_t{TControlFrame::kMaxRealBlockLength + 1}}) {
    window_.clear();
    std::vector<uint8_t> bad = {'K', 'A', 'R', 'T', 'S', 'T', 'T', 'Z', 'N', 'T', 0,
                                static_cast<uint8_t>(length & 0xFF), static_cast<uint8_t>(length >> 8), 0};
    ASSERT_TRUE(remote.sendBytes(bad));
    ASSERT_TRUE(remote.send(TControlFrame::kFinish));
    const auto reply = remote.readFrame();
    ASSERT_TRUE(reply) << "length " << length;
    EXPECT_TRUE(reply->wordIs(TControlFrame::kAck));
    ASSERT_TRUE(waitForKinds({TControlServer::kFinishRequested}));
  }
  EXPECT_EQ(server_.droppedFrames(), 2u);
}

// With no list set only this PC and its own networks are let in. The
// interfaces are handed in: one office network, no loopback network, so
// 127.0.0.2 stands for an address from elsewhere.
TEST_F(TControlServerTest, WithoutAListARemoteFromOutsideThisPcsNetworksIsRefused) {
  server_.setLocalInterfaces([] {
    return std::optional<std::vector<TInterfaceAddress>>(
        std::vector<TInterfaceAddress>{{"eth0", 0xC0A84D0A, 0xFFFFFF00, true, true}});  // 192.168.77.10/24
  });
  ASSERT_EQ(server_.setAllowedPeers(""), 0);
  RemoteClient stranger;
  ASSERT_TRUE(stranger.connect(port_, kOtherLoopback));
  EXPECT_TRUE(stranger.waitClosed());
  EXPECT_TRUE(waitUntil([&] { return server_.refusedConnections() == 1; }));
  EXPECT_FALSE(server_.clientConnected());

  // This PC itself is let in, and a reconnect takes the place over.
  RemoteClient local, reconnected;
  connect(local);
  connect(reconnected);
  EXPECT_TRUE(local.waitClosed());
  ASSERT_TRUE(reconnected.send(TControlFrame::kStart));
  ASSERT_TRUE(reconnected.readFrame());
  EXPECT_EQ(server_.refusedConnections(), 1u);
}

// The real interface list holds the loopback network: any 127.x address of
// this PC is let in by default.
TEST_F(TControlServerTest, WithoutAListTheLoopbackNetworkIsLetIn) {
  RemoteClient remote;
  connect(remote, kOtherLoopback);
  EXPECT_EQ(server_.refusedConnections(), 0u);
}

// Noise, impossible lengths and texts without their zero byte: the server
// keeps turning and still answers the remote afterwards.
TEST_F(TControlServerTest, FloodOfBadBytesLeavesTheServerAnswering) {
  RemoteClient remote;
  connect(remote);
  std::mt19937 random(84);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<uint8_t> flood;
  for (int i = 0; i < 2 * 1024 * 1024; ++i) flood.push_back(static_cast<uint8_t>(byte(random)));
  for (size_t at = 0; at + 16 < flood.size(); at += 9973) {
    std::memcpy(flood.data() + at, "KARTSETZNT\0", 11);
    flood[at + 11] = static_cast<uint8_t>(byte(random) % 8);  // lengths 0-7: mostly impossible
    flood[at + 12] = 0;
  }
  ASSERT_TRUE(remote.sendBytes(flood));
  // Presets whose name has no zero byte, in a valid frame.
  ASSERT_TRUE(remote.send(TControlFrame::kPresets, std::string("\x10\x00" "1\0Anna", 8)));
  // Any frame the noise left unfinished is given up by its age.

  ASSERT_TRUE(remote.send(TControlFrame::kStart));
  const auto frames = remote.readUntil(TControlFrame::kAck);
  ASSERT_FALSE(frames.empty()) << "the server no longer answers";
  EXPECT_GT(server_.droppedFrames(), 0u);
  EXPECT_EQ(server_.presetCount(), 0);
  const auto kinds = remoteKinds();
  ASSERT_FALSE(kinds.empty());
  EXPECT_EQ(kinds.back(), TControlServer::kStartRequested);
}

// A remote that sends without ever reading its replies is disconnected
// before their backlog grows without bound; the next remote is served.
TEST_F(TControlServerTest, RemoteThatNeverReadsIsDisconnected) {
  RemoteClient greedy;
  connect(greedy);
  // As long as a real message can be, so each one is answered.
  const auto big = TControlFrame::make(
      "KARTNOSUCH", std::vector<uint8_t>(TControlFrame::kMaxRealBlockLength - TControlFrame::kMinBlockLength, 'x'));
  const auto bytes = big->bytes();
  bool failed = false;
  size_t sentTotal = 0;
  const auto deadline = std::chrono::steady_clock::now() + kTestDeadline;
  while (!failed && server_.clientConnected() && std::chrono::steady_clock::now() < deadline) {
    const int n = greedy.connection().send(bytes.data(), bytes.size());
    if (n < 0) failed = true;
    if (n > 0) sentTotal += static_cast<size_t>(n);
    if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(waitUntil([&] { return !server_.clientConnected(); }));
  EXPECT_GT(sentTotal, TControlServer::kMaxUnsentBytes);

  RemoteClient next;
  connect(next);
}

TEST(TControlServerPortTest, TakenPortLeavesTheServerWithoutListening) {
  TRecordingMessageTarget window;
  TControlServer first(&window, 0);
  first.start();
  ASSERT_TRUE(waitUntil([&] { return first.listeningPort() != 0; }));
  ASSERT_GT(first.listeningPort(), 0);

  TControlServer second(&window, static_cast<uint16_t>(first.listeningPort()));
  second.start();
  ASSERT_TRUE(waitUntil([&] { return second.listeningPort() != 0; }));
  EXPECT_EQ(second.listeningPort(), -1);
  second.join();  // its thread has ended by itself
  EXPECT_TRUE(window.messages().empty());
}

}  // namespace
}  // namespace zz
