#include "control/TBoardOutput.h"

#include "scoreboard/TScoreboardPlugin.h"
#include "scoreboard/scoreboardcontroller.h"

namespace zz {

TBoardOutput::TBoardOutput(TScoreboardPlugin* plugin) : plugin_(plugin) {}

bool TBoardOutput::pluginLoaded() const { return plugin_ != nullptr && plugin_->loaded(); }

int32_t TBoardOutput::pluginBoardType() const {
  return pluginLoaded() ? plugin_->controller()->boardType() : kNoBoard;
}

void TBoardOutput::resumeTimer() {
  if (pluginLoaded()) plugin_->controller()->resumeTimer();
}

void TBoardOutput::setTimer(int32_t seconds) {
  if (pluginLoaded()) plugin_->controller()->setTimer(seconds);
}

}  // namespace zz
