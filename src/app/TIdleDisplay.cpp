#include "app/TIdleDisplay.h"

#include <QString>

#include <optional>

#include "app/BoardPictureFile.h"
#include "scoreboard/TBoardCommands.h"
#include "scoreboard/TBoardPicture.h"

namespace zz {

TIdleDisplay::Settings TIdleDisplay::Settings::read(const Getter& get) {
  Settings settings;
  const std::optional<int32_t> show = TBoardCommands::parseWholeNumber(get(kShowIdleKey));
  settings.show = show.value_or(0) != 0;
  const std::optional<int32_t> type = TBoardCommands::parseWholeNumber(get(kTypeKey));
  if (type && *type >= TBoardCommands::kIdleClear && *type <= TBoardCommands::kIdlePicture) {
    settings.type = *type;
  }
  const std::string timeout = get(kTimeoutKey);
  if (!timeout.empty()) settings.timeoutText = timeout;
  settings.textLines = splitLines(get(kTextKey));
  settings.imagePath = get(kImagePathKey);
  return settings;
}

TIdleDisplay::TIdleDisplay(TBoardCommands& commands, Getter preferences)
    : commands_(commands), preferences_(std::move(preferences)) {}

void TIdleDisplay::sessionFinished() { settings_ = Settings::read(preferences_); }

bool TIdleDisplay::tick(int64_t nowSeconds) {
  if (!commands_.idleDue(nowSeconds, settings_.show, settings_.timeoutText)) return false;
  settings_ = Settings::read(preferences_);
  run(commands_, settings_);
  return true;
}

int TIdleDisplay::run(TBoardCommands& commands, const Settings& settings) {
  TBoardPicture picture;
  if (settings.type == TBoardCommands::kIdlePicture && !settings.imagePath.empty()) {
    loadBoardPicture(QString::fromStdString(settings.imagePath), picture);
  }
  return commands.runIdleAction(settings.type, settings.textLines, picture);
}

std::vector<std::string> TIdleDisplay::splitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    size_t lineEnd = end;
    if (lineEnd > begin && text[lineEnd - 1] == '\r') --lineEnd;
    lines.push_back(text.substr(begin, lineEnd - begin));
    begin = end + 1;
  }
  return lines;
}

}  // namespace zz
