#include "app/TDisplayCheck.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace zz {
namespace {

struct DisplayCase {
  const char* what;
  std::map<std::string, std::string> environment;
  std::vector<std::string> arguments;
  bool available;
};

TEST(TDisplayCheckTest, TheWindowNeedsADisplayUnlessQtDrawsWithoutOne) {
  const std::vector<DisplayCase> cases = {
      {"nothing at all (ssh, a cabinet PC)", {}, {}, false},
      {"empty variables count as unset", {{"DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}}, {}, false},
      {"an X display", {{"DISPLAY", ":0"}}, {}, true},
      {"a Wayland display", {{"WAYLAND_DISPLAY", "wayland-0"}}, {}, true},
      {"the offscreen platform", {{"QT_QPA_PLATFORM", "offscreen"}}, {}, true},
      {"a frame buffer", {{"QT_QPA_PLATFORM", "linuxfb:fb=/dev/fb0"}}, {}, true},
      {"X11 asked for, no display", {{"QT_QPA_PLATFORM", "xcb"}}, {}, false},
      {"a list of display platforms, no display", {{"QT_QPA_PLATFORM", "wayland;xcb"}}, {}, false},
      {"a list ending with one that needs none", {{"QT_QPA_PLATFORM", "xcb;offscreen"}}, {}, true},
      {"the platform on the command line", {}, {"-platform", "offscreen"}, true},
      {"the display on the command line", {}, {"-display", ":1"}, true},
      {"the command line's platform over the variable", {{"QT_QPA_PLATFORM", "offscreen"}}, {"-platform", "xcb"},
       false},
  };
  for (const DisplayCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> words = {"zedu-ziduvi-window"};
    words.insert(words.end(), c.arguments.begin(), c.arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const auto environment = [&c](const char* name) -> const char* {
      const auto found = c.environment.find(name);
      return found == c.environment.end() ? nullptr : found->second.c_str();
    };
    EXPECT_EQ(TDisplayCheck::displayAvailable(environment, static_cast<int>(words.size()), argv.data()),
              c.available);
  }
}

}  // namespace
}  // namespace zz
