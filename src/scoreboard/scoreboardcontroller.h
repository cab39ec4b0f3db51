#pragma once

// The scoreboard controller plug-in: an optional shared library,
// libscoreboardcontroller.so in the program folder. When it is loaded every
// board operation goes to it. A plug-in is built against this header alone.
//
// Texts are UTF-16 unless marked narrow; integers are 32-bit; times are
// milliseconds. Only boardType() returns anything the program uses. The
// virtual operations keep this order: it is the plug-in's binary interface.

#include <netinet/in.h>

#include <cstdint>

namespace zz {

// The main window as the plug-in sees it: it may post message 0x8007 (the
// board's replies; kind 5, the board's address, comes only from the plug-in).
struct ScoreboardWindow {
  void* context;
  // Queues a message for the main window; safe from any thread.
  void (*post)(void* context, uint32_t message, uintptr_t wParam, intptr_t lParam);
};

class ScoreboardControllerInterface {
 public:
  // zero is always 0; port is the board port setting; at start-up and when
  // the settings are saved.
  virtual void open(int32_t zero, const char* port, int32_t baudRate) = 0;
  // 0 before rows are rewritten, 1 blank board, 2 before a refresh.
  virtual void clear(int32_t mode) = 0;
  // After the rows of an update.
  virtual void commit(int32_t pictureShown, int32_t resultsMode) = 0;
  virtual void showText(const char16_t* text, int32_t a, int32_t b, int32_t c) = 0;
  virtual void sessionStarted() = 0;
  virtual void sessionFinished() = 0;
  // level counts from 1.
  virtual void setBrightness(int32_t level) = 0;
  virtual void pauseTimer() = 0;
  virtual void resumeTimer() = 0;
  virtual void stopScroll() = 0;
  virtual void scroll(const char16_t* text, int32_t row, int32_t speed) = 0;
  // Seconds left (finishing by time) or elapsed.
  virtual void setTimer(int32_t seconds) = 0;
  // A 1-bit bitmap; width and height rounded up to 8.
  virtual void showPicture(const uint8_t* bitmap, int32_t width, int32_t height, int32_t a,
                           int32_t b) = 0;
  virtual void setSessionNumber(int32_t number) = 0;
  virtual void setLapCounter(int32_t laps, int32_t limit) = 0;
  // 1: the start came from the decoder side.
  virtual void remoteStarted(int32_t fromDecoder) = 0;
  // The board type (-1 none, 0 and 99 picture board, 100 text board, ...).
  virtual int32_t boardType() = 0;
  // order 0 by best lap, 1 race order.
  virtual void setRow(int32_t order, int32_t position, int32_t kartNumber, int32_t bestLapMs,
                      int32_t lastLapMs, int32_t laps, int32_t sinceStartMs, int32_t gapMs,
                      int32_t gap2Ms, const char16_t* pilotName) = 0;
  // A board's text (narrow, zero-terminated, as received) and the sender's
  // address with port 1309. Called on the decoder link thread.
  virtual void boardMessage(const char* line, const sockaddr_in* sender) = 0;
  virtual void setNetwork(const char16_t* name, const char16_t* password) = 0;
  virtual void boot(int32_t mode) = 0;

 protected:
  // Deleted only through _deleteScoreboardController.
  ~ScoreboardControllerInterface() = default;
};

}  // namespace zz

extern "C" {
// Creates the plug-in object into *slot (left null on failure).
typedef void (*CreateScoreboardControllerFn)(zz::ScoreboardControllerInterface** slot,
                                             const zz::ScoreboardWindow* window);
// Deletes the object in *slot and sets *slot to null.
typedef void (*DeleteScoreboardControllerFn)(zz::ScoreboardControllerInterface** slot);

void _createScoreboardController(zz::ScoreboardControllerInterface** slot,
                                 const zz::ScoreboardWindow* window);
void _deleteScoreboardController(zz::ScoreboardControllerInterface** slot);
}
