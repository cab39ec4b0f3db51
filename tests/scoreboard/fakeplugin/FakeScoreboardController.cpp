// A scoreboard controller plug-in for the tests: it writes one line per call
// to the file named by ZZ_FAKE_PLUGIN_TRACE, so a test can read what the
// program asked of it even after the library is unloaded.
#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>

#include "scoreboard/scoreboardcontroller.h"

namespace {

std::mutex traceMutex;  // keeps lines from the main and link threads whole

// Opens, appends and closes the file for every line, so nothing stays buffered when a test reads
// the log and lines survive the library being unloaded; with the variable unset, tracing does
// nothing.
void trace(const std::string& line) {
  const char* path = std::getenv("ZZ_FAKE_PLUGIN_TRACE");
  if (!path) return;
  std::lock_guard<std::mutex> guard(traceMutex);
  if (FILE* file = std::fopen(path, "a")) {
    std::fprintf(file, "%s\n", line.c_str());
    std::fclose(file);
  }
}

std::string narrow(const char16_t* text) {
  std::string out;
  for (; text && *text; ++text) out.push_back(*text < 0x80 ? char(*text) : '?');
  return out;
}

class FakeController final : public zz::ScoreboardControllerInterface {
 public:
  // Copies the window struct, so the caller's pointer need not outlive the controller.
  explicit FakeController(const zz::ScoreboardWindow* window) : window_(*window) {}
  ~FakeController() { trace("destroyed"); }

  void open(int32_t zero, const char* port, int32_t baudRate) override {
    trace("open " + std::to_string(zero) + " " + port + " " + std::to_string(baudRate));
    // The port name "throw" makes open throw after the call is logged, which lets the tests check
    // how the program handles an exception raised inside the library.
    if (std::strcmp(port, "throw") == 0) throw std::runtime_error("no board on this port");
  }
  void clear(int32_t mode) override { trace("clear " + std::to_string(mode)); }
  void commit(int32_t picture, int32_t mode) override {
    trace("commit " + std::to_string(picture) + " " + std::to_string(mode));
  }
  void showText(const char16_t* text, int32_t, int32_t, int32_t) override {
    trace("showText " + narrow(text));
  }
  void sessionStarted() override { trace("sessionStarted"); }
  void sessionFinished() override { trace("sessionFinished"); }
  void setBrightness(int32_t level) override { trace("setBrightness " + std::to_string(level)); }
  void pauseTimer() override { trace("pauseTimer"); }
  void resumeTimer() override { trace("resumeTimer"); }
  void stopScroll() override { trace("stopScroll"); }
  void scroll(const char16_t* text, int32_t row, int32_t speed) override {
    trace("scroll " + narrow(text) + " " + std::to_string(row) + " " + std::to_string(speed));
  }
  void setTimer(int32_t seconds) override { trace("setTimer " + std::to_string(seconds)); }
  void showPicture(const uint8_t*, int32_t width, int32_t height, int32_t, int32_t) override {
    trace("showPicture " + std::to_string(width) + "x" + std::to_string(height));
  }
  void setSessionNumber(int32_t number) override {
    trace("setSessionNumber " + std::to_string(number));
  }
  void setLapCounter(int32_t laps, int32_t limit) override {
    trace("setLapCounter " + std::to_string(laps) + " " + std::to_string(limit));
  }
  void remoteStarted(int32_t fromDecoder) override {
    trace("remoteStarted " + std::to_string(fromDecoder));
  }
  int32_t boardType() override {
    trace("boardType");
    // The tests expect exactly this value from controller()->boardType().
    return 100;
  }
  void setRow(int32_t order, int32_t position, int32_t kart, int32_t best, int32_t last,
              int32_t laps, int32_t since, int32_t gap, int32_t gap2,
              const char16_t* pilot) override {
    trace("setRow " + std::to_string(order) + " " + std::to_string(position) + " " +
          std::to_string(kart) + " " + std::to_string(best) + " " + std::to_string(last) + " " +
          std::to_string(laps) + " " + std::to_string(since) + " " + std::to_string(gap) + " " +
          std::to_string(gap2) + " " + narrow(pilot));
  }
  // Logs the sender as a dotted address and a host-order port; sender must not be null.
  void boardMessage(const char* line, const sockaddr_in* sender) override {
    char address[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &sender->sin_addr, address, sizeof address);
    trace(std::string("boardMessage ") + line + " " + address + ":" +
          std::to_string(ntohs(sender->sin_port)));
  }
  void setNetwork(const char16_t* name, const char16_t* password) override {
    trace("setNetwork " + narrow(name) + " " + narrow(password));
  }
  void boot(int32_t mode) override { trace("boot " + std::to_string(mode)); }

  // Posts a fixed message through the stored callback, passing back the context the window
  // carried; the create function calls it once.
  void greet() { window_.post(window_.context, 0x8007, 5, 0x0A000001); }

 private:
  zz::ScoreboardWindow window_;
};

}  // namespace

extern "C" {

// Looked up by name in the library; extern "C" and default visibility keep the symbol unmangled
// and exported. The new controller is written through slot.
__attribute__((visibility("default"))) void _createScoreboardController(
    zz::ScoreboardControllerInterface** slot, const zz::ScoreboardWindow* window) {
  trace("create");
  auto* controller = new FakeController(window);  // owned by the program until delete
  controller->greet();
  *slot = controller;
}

__attribute__((visibility("default"))) void _deleteScoreboardController(
    zz::ScoreboardControllerInterface** slot) {
  trace("delete");
  // Casts back to FakeController before deleting, so this destructor runs and logs "destroyed";
  // the slot is then cleared so the caller holds no dangling pointer.
  delete static_cast<FakeController*>(*slot);
  *slot = nullptr;
}

}  // extern "C"
