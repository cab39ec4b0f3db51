#pragma once

#include <cstdint>

namespace zz {

class TScoreboardPlugin;

// The plug-in's timer board: what only the plug-in offers besides the board
// steps of TBoardCommands (which drives both the plug-in and the command
// strings). UI thread only.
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

  // The first second of a session: the plug-in's timer runs on.
  void resumeTimer();
  void setTimer(int32_t seconds);

 private:
  TScoreboardPlugin* const plugin_;  // may be null or not loaded
};

}  // namespace zz
