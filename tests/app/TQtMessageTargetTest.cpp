#include "app/TQtMessageTarget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "AppTestSupport.h"
#include "platform/TWorkerThread.h"

namespace zz {
namespace {

struct Seen {
  uint32_t message;
  uintptr_t wParam;
  intptr_t lParam;
  std::thread::id thread;
};

TEST(TQtMessageTargetTest, PostedMessagesReachTheDispatcherInOrderOnTheUiThread) {
  std::vector<Seen> seen;
  TQtMessageTarget target([&](uint32_t m, uintptr_t w, intptr_t l) {
    seen.push_back({m, w, l, std::this_thread::get_id()});
  });
  std::thread worker([&] {
    for (int i = 0; i < 100; ++i) target.post(0x8001, 1, i);
  });
  worker.join();
  ASSERT_TRUE(test::waitFor([&] { return seen.size() == 100; }));
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(seen[static_cast<size_t>(i)].lParam, i);
    EXPECT_EQ(seen[static_cast<size_t>(i)].thread, std::this_thread::get_id());
  }
}

TEST(TQtMessageTargetTest, CallAndWaitRunsOnTheUiThreadBeforeTheWorkerGoesOn) {
  TQtMessageTarget target(nullptr);
  std::thread::id ranOn;
  std::atomic<bool> returned{false};
  int value = 0;
  std::thread worker([&] {
    target.callAndWait([&] {
      ranOn = std::this_thread::get_id();
      value = 42;
    });
    // The function has run completely before the call returns.
    EXPECT_EQ(value, 42);
    returned = true;
  });
  ASSERT_TRUE(test::waitFor([&] { return returned.load(); }));
  worker.join();
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(TQtMessageTargetTest, OnTheUiThreadTheCallRunsAtOnce) {
  TQtMessageTarget target(nullptr);
  bool ran = false;
  target.callAndWait([&] { ran = true; });
  EXPECT_TRUE(ran);
}

// A worker that keeps calling the UI thread, as the decoder link does for
// every passing while the automatic start is checked.
class CallingWorker : public TWorkerThread {
 public:
  explicit CallingWorker(TMessageTarget& target) : target_(target) {}
  ~CallingWorker() override { stopAndJoin(); }
  std::atomic<int> calls{0};

 protected:
  void execute() override {
    while (!stopRequested()) {
      target_.callAndWait([this] { ++calls; });
    }
    // One more after the stop request, as a link finishing its cycle would.
    target_.callAndWait([this] { ++calls; });
  }

 private:
  TMessageTarget& target_;
};

TEST(TQtMessageTargetTest, StoppingAWorkerThatWaitsOnTheUiThreadDoesNotHang) {
  TQtMessageTarget target(nullptr);
  CallingWorker worker(target);
  worker.start();
  ASSERT_TRUE(test::waitFor([&] { return worker.calls.load() > 10; }));
  // The worker is now blocked in a call the UI thread has not served.
  const auto began = std::chrono::steady_clock::now();
  target.stopServing(worker);
  EXPECT_FALSE(worker.running());
  EXPECT_LT(std::chrono::steady_clock::now() - began, test::kDeadline);
}

}  // namespace
}  // namespace zz
