/*
 * Forwards the live session's board commands to the scoreboard plug-in's controller, and does
 * nothing when the plug-in is null or not loaded. rewrite() rebuilds the whole board from one
 * session in this order: the session number, a clear, the lap counter when the heat ends by laps,
 * every participant's row in both orders, and a commit only while the session runs.
 */
#include "app/TBoardOutput.h"

#include <QString>

#include "scoreboard/TScoreboardPlugin.h"
#include "timing/TParticipant.h"
#include "timing/TSession.h"

namespace zz {
namespace {

enum ClearMode : int32_t { kClearBeforeRows = 0 };

}  // namespace

TBoardOutput::TBoardOutput(TScoreboardPlugin* plugin) : plugin_(plugin) {}

// Every method checks this first, so a null or unloaded plug-in turns each call into a no-op.
bool TBoardOutput::pluginLoaded() const { return plugin_ != nullptr && plugin_->loaded(); }

int32_t TBoardOutput::pluginBoardType() const {
  return pluginLoaded() ? plugin_->controller()->boardType() : kNoBoard;
}

// Without the plug-in the boards get the scoreboard command strings; the
// command builder is connected here when the scoreboard link is wired in.
void TBoardOutput::sessionStarted(bool fromDecoder) {
  if (!pluginLoaded()) return;
  if (fromDecoder) plugin_->controller()->remoteStarted(1);
  else plugin_->controller()->sessionStarted();
}

void TBoardOutput::sessionFinished() {
  if (pluginLoaded()) plugin_->controller()->sessionFinished();
}

void TBoardOutput::pauseTimer() {
  if (pluginLoaded()) plugin_->controller()->pauseTimer();
}

void TBoardOutput::resumeTimer() {
  if (pluginLoaded()) plugin_->controller()->resumeTimer();
}

void TBoardOutput::setBrightness(int32_t level) {
  if (pluginLoaded()) plugin_->controller()->setBrightness(level);
}

void TBoardOutput::setTimer(int32_t seconds) {
  if (pluginLoaded()) plugin_->controller()->setTimer(seconds);
}

void TBoardOutput::rewrite(const TSession& session, int32_t resultsMode, bool finishByLaps,
                           bool commit, int32_t pictureShown) {
  if (!pluginLoaded()) return;
  ScoreboardControllerInterface& board = *plugin_->controller();
  board.setSessionNumber(session.sessionNumber());
  board.clear(kClearBeforeRows);
  if (finishByLaps) {
    // Position 0 in order 1 (race order) is the leader, so the counter shows the lap it is on: 5
    // laps done gives 6, and no leader gives 0.
    const TParticipant* leader = session.participantAt(0, 1);
    const int32_t nextLap = leader != nullptr ? leader->lapCount() + 1 : 0;
    board.setLapCounter(nextLap, session.lapLimit());
  }
  for (int32_t order = 0; order < 2; ++order) {
    for (int32_t position = 0; position < session.participantCount(); ++position) {
      const TParticipant* p = session.participantAt(position, order);
      if (p == nullptr) continue;
      // Best-lap order: both gaps are to the fastest lap. Race order: laps
      // behind as a negative number, else the time behind; then the time.
      const int32_t gap = order == 0 ? p->gapToBestMs() : p->raceGapValue();
      const int32_t gap2 = order == 0 ? p->gapToBestMs() : p->gapToLeaderMs();
      // The pilot name is decoded as UTF-8 and held in a local, so the UTF-16 pointer given to
      // setRow stays valid for that call.
      const std::u16string name = QString::fromStdString(p->pilotName()).toStdU16String();
      board.setRow(order, position + 1, p->kartNumber(), p->bestLap(), p->lastLap(),
                   p->lapCount(), p->elapsedMs(), gap, gap2, name.c_str());
    }
  }
  // The rows are written either way; without commit, or once the session has stopped, the board
  // does not show them.
  if (commit && session.isRunning() != 0) board.commit(pictureShown, resultsMode);
}

}  // namespace zz
