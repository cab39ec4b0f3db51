#pragma once

#include <cstdint>

namespace zz {

class TScoreboardPlugin;
class TSession;

// What the live session control tells the LED boards. With the scoreboard
// plug-in loaded every call goes to it; without it the boards are driven by
// the scoreboard command strings, which this class hands on once the
// command builder is wired in (the single place where that happens).
// UI thread only.
class TBoardOutput {
 public:
  // A board that reports this type shows the session timer.
  static constexpr int32_t kTimerBoardType = 139;
  static constexpr int32_t kNoBoard = -1;

  // `plugin` may be null; it must outlive this object.
  explicit TBoardOutput(TScoreboardPlugin* plugin);

  bool pluginLoaded() const;
  // The board type the plug-in reports; kNoBoard without the plug-in.
  int32_t pluginBoardType() const;

  void sessionStarted(bool fromDecoder);
  void sessionFinished();
  void pauseTimer();
  void resumeTimer();
  // level from 1.
  void setBrightness(int32_t level);
  void setTimer(int32_t seconds);
  // The whole board again: the session number, both orders and, when
  // `commit`, the update is shown. The caller holds the session lock.
  void rewrite(const TSession& session, int32_t resultsMode, bool finishByLaps, bool commit,
               int32_t pictureShown);

 private:
  TScoreboardPlugin* const plugin_;  // may be null or not loaded
};

}  // namespace zz
