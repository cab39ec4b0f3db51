#pragma once

#include <chrono>
#include <string>

#include "scoreboard/scoreboardcontroller.h"

namespace zz {

class TMessageTarget;

// Loads and unloads the optional scoreboard controller plug-in. A missing
// or broken library leaves it not loaded, and the program goes on without
// it. Load and unload on the main thread; controller() may then be used
// from any thread the plug-in allows (boardMessage: the decoder link).
class TScoreboardPlugin {
 public:
  // The library's file name inside the program folder.
  static constexpr const char* kLibraryName = "/libscoreboardcontroller.so";
  // How long the library stays mapped after its object was deleted, so that
  // the plug-in's own threads can wind down.
  static constexpr std::chrono::milliseconds kUnloadPause{200};

  // `window` receives the plug-in's messages; it must outlive this object.
  explicit TScoreboardPlugin(TMessageTarget* window);
  // Unloads.
  ~TScoreboardPlugin();
  TScoreboardPlugin(const TScoreboardPlugin&) = delete;
  TScoreboardPlugin& operator=(const TScoreboardPlugin&) = delete;

  // Loads programPath(kLibraryName). Returns 0 when loaded, -1 otherwise.
  int load();
  // Loads the library at `path` and creates the plug-in object. Returns 0
  // when loaded, -1 when the file is missing, is no plug-in, or created
  // nothing (then nothing stays loaded).
  int loadFrom(const std::string& path);

  // Calls the plug-in's open with the board port and speed; whatever the
  // plug-in throws is swallowed. Returns 0, or -1 when not loaded or it threw.
  int open(const std::string& port, int32_t baudRate);

  // Deletes the plug-in object, waits kUnloadPause and unloads the library.
  // Harmless when not loaded.
  void unload();

  bool loaded() const { return controller_ != nullptr; }
  // The plug-in object; null when not loaded.
  ScoreboardControllerInterface* controller() const { return controller_; }

 private:
  static void postToWindow(void* context, uint32_t message, uintptr_t wParam, intptr_t lParam);

  TMessageTarget* const window_;  // may be null
  ScoreboardWindow windowHandle_;  // what the plug-in gets as its window
  void* library_ = nullptr;  // dlopen handle
  ScoreboardControllerInterface* controller_ = nullptr;  // owned by the library
  DeleteScoreboardControllerFn delete_ = nullptr;
};

}  // namespace zz
