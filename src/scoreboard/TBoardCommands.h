#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zz {

class ScoreboardControllerInterface;
class TBoardPicture;
class TScoreboardController;
class TSession;

// What the operator's actions do to the boards: the main window's board
// steps, kept out of the window so they can be tested. It holds the board
// state the main window keeps (the reported board type, the board-present
// countdown, the sequence number, the resend copy and its timer, whether a
// running line or a picture is shown) and sends either the command strings
// of TScoreboardController or, when the plug-in is loaded, the plug-in's
// operations instead.
//
// Every call on the UI thread. The controller and the plug-in object must
// outlive this object.
class TBoardCommands {
 public:
  static constexpr int32_t kBoardPresentSeconds = 30;
  static constexpr std::chrono::milliseconds kResendDelay{1500};
  static constexpr std::chrono::milliseconds kFinishPause{200};  // between CLEAR and MAKESTOP
  static constexpr std::chrono::milliseconds kScrollPause{200};  // after stopping a running line
  static constexpr int32_t kLastCommandBoardType = 98;  // 0-98 and 100 take commands
  // The code the boards' firmware expects before it enters its update mode.
  static constexpr const char* kBootCode = "ZZ7K4Q";
  static constexpr int32_t kPluginBootMode = -1;

  // Plug-in clear modes.
  static constexpr int32_t kClearBeforeRows = 0;
  static constexpr int32_t kClearBlank = 1;
  static constexpr int32_t kClearBeforeRefresh = 2;

  // Idle display types (showIdleType).
  static constexpr int32_t kIdleClear = 0;
  static constexpr int32_t kIdleText = 1;
  static constexpr int32_t kIdlePicture = 2;

  // A monotonic "now" in ms for the resend timer; a pause of the UI thread.
  using TMonotonicMs = std::function<int64_t()>;
  using TPause = std::function<void(std::chrono::milliseconds)>;

  // plugin may be null (the command strings are used). clock and pause
  // default to the steady clock and sleeping.
  TBoardCommands(TScoreboardController& controller, ScoreboardControllerInterface* plugin,
                 TMonotonicMs clock = TMonotonicMs(), TPause pause = TPause());

  // What a live update of the boards needs besides the session.
  struct TStandingsUpdate {
    int32_t resultsMode = 1;   // 0 "Квалификация" (best lap), 1 "Гонка"
    bool send = true;          // send (or commit) when the session runs
    bool lapLimited = false;   // finishing by laps: the plug-in's lap counter
  };

  // --- Board replies and the one-second timer ----------------------------------
  // A board reported its type (0x8007 kind 0): stored, the countdown set to
  // 30 s, the controller's layout chosen (without the plug-in) and the
  // brightness (slider position 0-15) sent.
  void boardReported(int32_t type, int32_t brightnessPosition);
  // A board acknowledged `sequence` (0x8007 kind 1): the current one stops
  // the resend, an older one does not.
  void acknowledged(int32_t sequence);
  // Once a second: counts the board-present countdown down. Returns true
  // when it has just run out (the board type is then -1 again).
  bool secondElapsed();
  int32_t boardType() const { return boardType_; }
  bool boardPresent() const { return boardTicks_ > 0; }
  int32_t boardTicks() const { return boardTicks_; }

  // --- Standings -------------------------------------------------------------------
  // The rows of the session (null: none) for the boards: with the plug-in a
  // full rewrite (session number, clear, lap counter, rows of both orders,
  // commit when asked and running); else the controller's rows in the
  // results order, sent when asked and running. Takes the session lock.
  void showStandings(TSession* session, const TStandingsUpdate& update);
  // The send step: a new sequence number, the packet, and the resend armed.
  void sendStandings();
  // Sends the resend copy once when its time has come and it was not
  // acknowledged. Call from a timer, as often as convenient.
  void pollResend();
  // When the resend is due, in ms from now (0 when overdue); none when it
  // is not armed.
  std::optional<int64_t> resendDueInMs() const;
  uint8_t sequence() const { return sequence_; }

  // --- The operator's steps ----------------------------------------------------------
  // Session start; fromDecoder when the decoder side started it.
  void sessionStarted(bool fromDecoder);
  // Session finish: CLEAR, a pause, MAKESTOP (a present board that takes
  // commands). `nowSeconds` (Unix) starts the idle display's wait.
  void sessionFinished(int64_t nowSeconds);
  // The pause button pressed or released.
  void pauseChanged(bool paused);
  // The brightness slider moved to `position` (0-15).
  void brightnessChanged(int32_t position);
  // "Сбросить\r\nтабло".
  void resetBoard();
  // "Погасить\r\nсветофоры".
  void blankBoard();
  // "Обновить\r\nтабло": cleared, the rows drawn again, sent.
  void refreshBoard(TSession* session, const TStandingsUpdate& update);
  // "Обновить ПО\r\nтабло".
  void bootBoard();

  // --- Free content ----------------------------------------------------------------------
  // "Вывод текста на табло" → "Вывести": every line followed by CR LF.
  void showText(const std::vector<std::string>& lines);
  // "Бегущая строка" → "Вывести". rowText and speedText must be whole
  // numbers, else nothing is done and -1 returned. A running line shown
  // before (since start-up) is stopped first.
  int showRunningLine(const std::string& text, const std::string& rowText,
                      const std::string& speedText);
  // "Бегущая строка" → "Убрать".
  void hideRunningLine();
  // One page of race-event results for a text board: the plug-in's
  // showText when it reports a text board, else the controller's lines.
  // Those go out at once, acknowledged and resent as standings are, when
  // `send` (no heat is running, so no standings update would carry them);
  // otherwise with the next standings update.
  void showResultsPage(const std::vector<std::string>& lines, bool send);
  // "Табло" → "Показать" (plug-in only): returns -1 without the plug-in or
  // with an empty picture.
  int showPicture(const TBoardPicture& picture);
  // "Табло" → "Сбросить" (plug-in only).
  int clearPicture();
  // The flag handed to the plug-in's commit: a picture is on the board.
  int32_t pictureShown() const { return pictureShown_; }
  void clearPictureShown() { pictureShown_ = 0; }

  // --- Idle display ----------------------------------------------------------------------
  // From the one-second timer: true once, when showIdle is on and
  // timeoutText (a whole number of seconds) has passed since the last
  // finish; that finish is then forgotten. A timeout that is no whole number
  // skips the check.
  bool idleDue(int64_t nowSeconds, bool showIdle, const std::string& timeoutText);
  // The idle action (plug-in only): clear, text, or clear and picture.
  // Returns -1 without the plug-in.
  int runIdleAction(int32_t type, const std::vector<std::string>& textLines,
                    const TBoardPicture& picture);

  // Reads a whole number as the windows' fields hold it ("70", " -3 ").
  static std::optional<int32_t> parseWholeNumber(const std::string& text);

 private:
  static bool takesCommands(int32_t type);
  void sendBothRoutes(std::string_view bytes) const;
  void sendBrightness(int32_t position);
  void showStandingsOnPlugin(TSession& session, const TStandingsUpdate& update);
  void drawStandings(TSession& session, int32_t resultsMode);

  TScoreboardController& controller_;
  ScoreboardControllerInterface* const plugin_;  // null: command strings
  const TMonotonicMs clock_;
  const TPause pause_;

  int32_t boardType_ = -1;      // the last reported type; -1 once the countdown ran out
  int32_t boardTicks_ = 0;      // seconds until the board counts as absent
  uint8_t sequence_ = 0;        // of the last standings packet
  std::string resendCopy_;      // the last standings packet
  int32_t resendLength_ = 0;    // bytes of resendCopy_ to resend; 0 = none
  std::optional<int64_t> resendAtMs_;  // when the resend is due; none = timer off
  bool runningLineShown_ = false;      // since start-up
  int32_t pictureShown_ = 0;
  std::optional<int64_t> finishedAtSeconds_;  // the finish the idle display waits after
};

}  // namespace zz
