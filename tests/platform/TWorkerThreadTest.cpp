#include "platform/TWorkerThread.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/TRecordingMessageTarget.h"

namespace zz {
namespace {

// Posts one message per cycle and sleeps an hour between cycles: only a stop
// request can end the sleep.
class SleepyWorker : public TWorkerThread {
 public:
  explicit SleepyWorker(TMessageTarget& target) : target_(target) {}
  ~SleepyWorker() override { stopAndJoin(); }

 protected:
  void execute() override {
    while (!stopRequested()) {
      target_.post(0x8001, 1, cycles_++);
      sleepFor(std::chrono::hours(1));
    }
  }

 private:
  TMessageTarget& target_;
  int cycles_ = 0;
};

TEST(TWorkerThreadTest, StopWakesTheSleepingLoop) {
  TRecordingMessageTarget target;
  SleepyWorker worker(target);
  worker.start();
  ASSERT_TRUE(target.waitFor([](const auto& m) { return !m.empty(); }, std::chrono::seconds(30)));
  worker.stopAndJoin();  // must not wait for the hour
  EXPECT_FALSE(worker.running());
  EXPECT_EQ(target.messages().front(), (TRecordingMessageTarget::Message{0x8001, 1, 0}));
}

TEST(TWorkerThreadTest, DestroyingAnUnstartedWorkerIsFine) {
  TRecordingMessageTarget target;
  SleepyWorker worker(target);
  EXPECT_FALSE(worker.running());
}

TEST(TRecordingMessageTargetTest, CallAndWaitRunsAtOnce) {
  TRecordingMessageTarget target;
  int ran = 0;
  target.callAndWait([&] { ++ran; });
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(target.callCount(), 1);
}

}  // namespace
}  // namespace zz
