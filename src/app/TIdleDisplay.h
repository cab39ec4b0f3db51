#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zz {

class TBoardCommands;

// The board's idle screen: some seconds after a session has finished the
// board is cleared, or shows a text or a picture, as the idle preferences
// say. It needs the scoreboard plug-in; without it nothing is shown.
//
// UI thread only. `commands` must outlive this object.
class TIdleDisplay {
 public:
  // Preference keys, as the settings window stores them.
  static constexpr const char* kShowIdleKey = "showIdle";
  static constexpr const char* kTypeKey = "showIdleType";
  static constexpr const char* kTimeoutKey = "idleTimeout";
  static constexpr const char* kTextKey = "showIdleText";
  static constexpr const char* kImagePathKey = "idleImagePath";
  static constexpr const char* kDefaultTimeout = "30";

  // Reads the value of one preference; "" when it is absent.
  using Getter = std::function<std::string(const std::string& key)>;

  struct Settings {
    bool show = false;                    // showIdle: the idle screen after a finish
    int32_t type = 0;                     // showIdleType: 0 clear, 1 text, 2 picture
    std::string timeoutText = kDefaultTimeout;  // idleTimeout: seconds, as typed
    std::vector<std::string> textLines;   // showIdleText, one entry a line
    std::string imagePath;                // idleImagePath: a BMP file

    // An unreadable value keeps its default; a type other than 0-2 too.
    static Settings read(const Getter& get);
  };

  TIdleDisplay(TBoardCommands& commands, Getter preferences);

  // A session finished (the finish time itself is noted by the board
  // commands): whether and when the idle screen comes is read now.
  void sessionFinished();

  // From the one-second timer. Runs the idle action once when its time has
  // come; the preferences are read again then, so the screen shows what is
  // stored at that moment. Returns true when it ran.
  bool tick(int64_t nowSeconds);

  // The idle action of `settings`, at once (also the settings window's
  // "Тест"). Returns 0, or -1 without the plug-in. A picture that cannot be
  // read leaves the board cleared.
  static int run(TBoardCommands& commands, const Settings& settings);

  // Splits a stored text at its line breaks (CR LF or LF); a break at the
  // very end starts no further line.
  static std::vector<std::string> splitLines(const std::string& text);

 private:
  TBoardCommands& commands_;
  const Getter preferences_;
  Settings settings_;  // as read at the last finish
};

}  // namespace zz
