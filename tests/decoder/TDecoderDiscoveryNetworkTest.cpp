// The decoder search on a track network of its own: the test moves into a
// fresh network namespace, builds a bridge there (the PC's network card,
// 192.168.77.20/24) and puts two simulated decoders in namespaces of their
// own behind veth pairs. Nothing leaves the test's namespaces.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "common/ProgramFolder.h"
#include "decoder/LinkTestPeers.h"
#include "decoder/TDataExchangeThread.h"
#include "decoder/TDataProcessor.h"
#include "platform/TRecordingMessageTarget.h"
#include "support/TempDir.h"

namespace zz {
namespace {

using test::waitUntil;

constexpr const char* kPcAddress = "192.168.77.20";
// The PC clock when the tests start, to the second: the processor times only
// passings near its clock.
const uint64_t kT0 = static_cast<uint64_t>(TDataProcessor::systemTime().unixSeconds) * 1000;

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// One of the track's wireless decoders, living in its own namespace: answers
// the list request with its number, and after hearing "ORVALIS" sends one
// passing of its own transponder to whoever announced itself. Optionally it
// sends that passing unasked, right after answering the list request.
class TrackDecoder {
 public:
  TrackDecoder(std::string netns, int number, uint16_t transponder, bool pushy)
      : netns_(std::move(netns)), number_(number), transponder_(transponder), pushy_(pushy) {
    thread_ = std::thread([this] { serve(); });
  }
  ~TrackDecoder() {
    stop_ = true;
    thread_.join();
  }

  bool ready() const { return ready_; }
  // Every text datagram received, in order (records are left out).
  std::vector<std::string> texts() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return texts_;
  }
  int acks() const { return acks_; }
  bool heard(const std::string& text) const {
    for (const auto& t : texts())
      if (t == text) return true;
    return false;
  }

 private:
  void serve() {
    const int ns = ::open(("/run/netns/" + netns_).c_str(), O_RDONLY | O_CLOEXEC);
    if (ns < 0 || ::setns(ns, CLONE_NEWNET) != 0) return;
    ::close(ns);
    TUdpSocket socket;
    const uint16_t ports[] = {1309};
    if (socket.bindFirstFree(ports) != 1309) return;
    ready_ = true;
    uint8_t buffer[2048];
    while (!stop_) {
      TSocketAddress from;
      const int n = socket.receiveFrom(buffer, sizeof buffer, &from);
      if (n < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      if (n == 20 && buffer[0] == 0xAA && buffer[2] == TDataProcessor::kTypePassingAck) {
        ++acks_;
        continue;
      }
      const std::string text(reinterpret_cast<const char*>(buffer), n);
      {
        std::lock_guard<std::mutex> guard(mutex_);
        texts_.push_back(text);
      }
      const auto record = test::passing(transponder_, kT0 + number_);
      if (text == "LISTDECODERS") {
        const std::string answer = "DURIVUDOZIZIZ:" + std::to_string(number_);
        socket.sendTo(reinterpret_cast<const uint8_t*>(answer.data()), answer.size(), from);
        if (pushy_ && !pushed_) {
          pushed_ = true;
          socket.sendTo(record.data(), record.size(), {from.ip, 1309});
          socket.sendTo(record.data(), record.size(), {from.ip, 6309});
        }
      } else if (text == "ORVALIS" && !announced_) {
        announced_ = true;
        socket.sendTo(record.data(), record.size(), from);
      }
    }
  }

  const std::string netns_;
  const int number_;
  const uint16_t transponder_;
  const bool pushy_;
  std::thread thread_;
  std::atomic<bool> stop_{false}, ready_{false};
  std::atomic<int> acks_{0};
  bool announced_ = false, pushed_ = false;  // decoder thread only
  mutable std::mutex mutex_;  // guards texts_
  std::vector<std::string> texts_;
};

class DecoderDiscoveryNetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0 || !run("command -v ip")) {
      GTEST_SKIP() << "the track network needs root and the ip command; skipped";
    }
    original_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(original_, 0);
    ASSERT_EQ(::unshare(CLONE_NEWNET), 0) << "cannot make a network namespace";
    moved_ = true;
    const std::string pid = std::to_string(::getpid());
    for (const char* side : {"a", "b"}) netns_.push_back("zzdec" + std::string(side) + pid);
    ASSERT_TRUE(run("ip link set lo up"));
    ASSERT_TRUE(run("ip link add zzbr type bridge"));
    ASSERT_TRUE(run(std::string("ip addr add ") + kPcAddress + "/24 brd + dev zzbr"));
    ASSERT_TRUE(run("ip link set zzbr up"));
    for (size_t i = 0; i < netns_.size(); ++i) {
      const std::string& ns = netns_[i];
      const std::string veth = "zzv" + std::to_string(i);
      const std::string address = "192.168.77." + std::to_string(31 + i);
      ASSERT_TRUE(run("ip netns add " + ns));
      ASSERT_TRUE(run("ip link add " + veth + " type veth peer name eth0 netns " + ns));
      ASSERT_TRUE(run("ip link set " + veth + " master zzbr up"));
      ASSERT_TRUE(run("ip -n " + ns + " addr add " + address + "/24 brd + dev eth0"));
      ASSERT_TRUE(run("ip -n " + ns + " link set eth0 up"));
      ASSERT_TRUE(run("ip -n " + ns + " link set lo up"));
    }

    setProgramFolder(home_.path());
    processor_ = std::make_unique<TDataProcessor>(nullptr, &window_, 0, nullptr);
    processor_->setHitHandler([this](int32_t id, uint64_t, int32_t) {
      std::lock_guard<std::mutex> guard(hitsMutex_);
      hits_.push_back(id);
      return 0;
    });
    link_ = std::make_unique<TDataExchangeThread>(*processor_, &window_);
    TDataExchangeThread::Timing timing;
    timing.firstSearch = std::chrono::milliseconds(50);
    timing.searchInterval = std::chrono::milliseconds(100);
    link_->setTiming(timing);
  }

  void TearDown() override {
    if (link_) link_->stopAndJoin();
    decoderA_.reset();
    decoderB_.reset();
    for (const std::string& ns : netns_) run("ip netns del " + ns);
    if (moved_) {
      EXPECT_EQ(::setns(original_, CLONE_NEWNET), 0);
    }
    if (original_ >= 0) ::close(original_);
  }

  void startDecoders(bool pushyB) {
    decoderA_ = std::make_unique<TrackDecoder>(netns_[0], 3, 3003, false);
    decoderB_ = std::make_unique<TrackDecoder>(netns_[1], 5, 5005, pushyB);
    ASSERT_TRUE(waitUntil([&] { return decoderA_->ready() && decoderB_->ready(); }));
  }

  std::vector<int32_t> hits() {
    std::lock_guard<std::mutex> guard(hitsMutex_);
    return hits_;
  }
  bool hit(int32_t id) {
    for (const int32_t h : hits())
      if (h == id) return true;
    return false;
  }

  int original_ = -1;
  bool moved_ = false;
  std::vector<std::string> netns_;
  test::TempDir home_;
  TRecordingMessageTarget window_;
  std::unique_ptr<TDataProcessor> processor_;
  std::unique_ptr<TDataExchangeThread> link_;
  std::unique_ptr<TrackDecoder> decoderA_, decoderB_;
  std::mutex hitsMutex_;  // guards hits_
  std::vector<int32_t> hits_;
};

TEST_F(DecoderDiscoveryNetworkTest, UnboundLinkAnnouncesToEveryDecoderAndTakesAllRecords) {
  startDecoders(false);
  link_->setRemoteFilter(7);
  link_->start();
  ASSERT_TRUE(waitUntil([&] { return hit(3003) && hit(5005); }));
  EXPECT_TRUE(decoderA_->heard("ORVALIS"));
  EXPECT_TRUE(decoderB_->heard("ORVALIS"));
  EXPECT_FALSE(decoderA_->heard("LISTDECODERS")) << "an unbound link does not list decoders";
  ASSERT_TRUE(waitUntil([&] { return decoderA_->acks() + decoderB_->acks() == 2; }));
  // The remote-control filter goes to every decoder whose records are taken.
  ASSERT_TRUE(waitUntil([&] {
    return decoderA_->heard("REMOTECONTROLFILTER:7") && decoderB_->heard("REMOTECONTROLFILTER:7");
  }));
}

TEST_F(DecoderDiscoveryNetworkTest, BoundLinkTalksToItsDecoderAlone) {
  startDecoders(true);  // decoder 5 sends its passing unasked
  link_->setBoundDecoder(3);
  link_->setRemoteFilter(2);
  link_->start();

  ASSERT_TRUE(waitUntil([&] { return hit(3003); }));
  ASSERT_TRUE(waitUntil([&] { return decoderA_->heard("REMOTECONTROLFILTER:2"); }));
  const uint64_t later = link_->cycles() + 5;  // decoder 5's record has been read by then
  ASSERT_TRUE(waitUntil([&] { return link_->cycles() >= later; }));
  EXPECT_TRUE(decoderA_->heard("LISTDECODERS"));
  EXPECT_TRUE(decoderB_->heard("LISTDECODERS"));
  EXPECT_TRUE(decoderA_->heard("ORVALIS"));
  EXPECT_FALSE(decoderB_->heard("ORVALIS")) << "only the bound decoder is announced to";
  EXPECT_FALSE(decoderB_->heard("REMOTECONTROLFILTER:2"));
  EXPECT_FALSE(hit(5005)) << "records of another decoder are dropped";
  EXPECT_EQ(decoderB_->acks(), 0);

  const auto table = link_->discovery().table();
  EXPECT_EQ(table[0].number + table[1].number, 8) << "both answers are in the table";
  EXPECT_EQ(link_->discovery().addressOf(3)->ipText(), "192.168.77.31");
  EXPECT_EQ(link_->discovery().addressOf(5)->ipText(), "192.168.77.32");
}

}  // namespace
}  // namespace zz
