/*
 * Loads the scoreboard shared library, looks up its create and delete entry points and keeps the
 * controller it creates, together with the library handle and delete function. loadFrom sets these
 * three only after a controller exists, and unload clears them, deleting the controller before the
 * library is closed. The plug-in reaches the window only through windowHandle_, whose context is
 * this object, and postToWindow relays those calls to window_.
 */
#include "scoreboard/TScoreboardPlugin.h"

#include <dlfcn.h>

#include <thread>

#include "common/DebugOutput.h"
#include "common/ProgramFolder.h"
#include "platform/TMessageTarget.h"

namespace zz {

TScoreboardPlugin::TScoreboardPlugin(TMessageTarget* window)
    : window_(window), windowHandle_{this, &TScoreboardPlugin::postToWindow} {}

TScoreboardPlugin::~TScoreboardPlugin() { unload(); }

void TScoreboardPlugin::postToWindow(void* context, uint32_t message, uintptr_t wParam,
                                     intptr_t lParam) {
  // The context is the this pointer that the constructor put into windowHandle_.
  const auto* self = static_cast<TScoreboardPlugin*>(context);
  if (self->window_) self->window_->post(message, wParam, lParam);
}

int TScoreboardPlugin::load() { return loadFrom(programPath(kLibraryName)); }

int TScoreboardPlugin::loadFrom(const std::string& path) {
  // Unloading first means a second load replaces the plug-in, and a failed load leaves nothing
  // loaded.
  unload();
  // RTLD_NOW resolves every symbol at once, so a library with missing dependencies fails here
  // rather than at a later call.
  void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* reason = ::dlerror();
    debugOutput(std::string("Scoreboard plug-in not loaded: ") + (reason ? reason : path));
    return -1;
  }
  auto create = reinterpret_cast<CreateScoreboardControllerFn>(
      ::dlsym(library, "_createScoreboardController"));
  auto destroy = reinterpret_cast<DeleteScoreboardControllerFn>(
      ::dlsym(library, "_deleteScoreboardController"));
  ScoreboardControllerInterface* controller = nullptr;
  if (create && destroy) {
    try {
      create(&controller, &windowHandle_);
    } catch (...) {
      controller = nullptr;
    }
  }
  // This covers a missing entry point, a create that threw, and a create that left the slot null.
  if (!controller) {
    debugOutput("Scoreboard plug-in not loaded: no controller from " + path);
    ::dlclose(library);
    return -1;
  }
  library_ = library;
  controller_ = controller;
  delete_ = destroy;
  return 0;
}

int TScoreboardPlugin::open(const std::string& port, int32_t baudRate) {
  if (!controller_) return -1;
  try {
    controller_->open(0, port.c_str(), baudRate);
  } catch (...) {
    // A plug-in that cannot reach its board must not stop the program.
    return -1;
  }
  return 0;
}

void TScoreboardPlugin::unload() {
  if (!library_) return;
  if (controller_ && delete_) {
    try {
      delete_(&controller_);
    } catch (...) {
    }
  }
  controller_ = nullptr;
  delete_ = nullptr;
  // This gives the plug-in's own threads time to leave the library's code before it is unmapped.
  std::this_thread::sleep_for(kUnloadPause);
  ::dlclose(library_);
  library_ = nullptr;
}

}  // namespace zz
