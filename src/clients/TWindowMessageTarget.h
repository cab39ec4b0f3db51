#pragma once

#include <QObject>

#include <cstdint>
#include <functional>

#include "platform/TMessageTarget.h"

namespace zz {

// A window as a worker thread sees it: posted messages are handed to
// `handler` on the UI thread, in order. A message still queued when the
// target goes is dropped. Create and destroy it on the UI thread; the
// workers posting to it must be stopped first.
class TWindowMessageTarget : public QObject, public TMessageTarget {
 public:
  using Handler = std::function<void(uint32_t message, uintptr_t wParam, intptr_t lParam)>;

  explicit TWindowMessageTarget(Handler handler, QObject* parent = nullptr);

  // Any thread.
  void post(uint32_t message, uintptr_t wParam, intptr_t lParam) override;
  // Runs `fn` on the UI thread and waits; at once when called there. A
  // worker the UI thread waits for (stopAndJoin) must not call it: nothing
  // serves it meanwhile. The search task never does.
  void callAndWait(const std::function<void()>& fn) override;

 private:
  const Handler handler_;
};

}  // namespace zz
