#include "events/TSessionsListItem.h"

#include "events/EventNumbers.h"

namespace zz {

bool isRaceKind(int32_t runType) {
  return runType == 1 || runType == 3 || runType == 6 || runType == 7;
}

bool isQualificationKind(int32_t runType) { return runType == 0 || runType == 2; }

bool isQualificationRerun(int32_t runType) { return runType == 4 || runType == 5; }

bool isLapLimited(int32_t runType) {
  return runType == 1 || runType == 2 || runType == 5 || runType == 6 || runType == 9;
}

std::string runTypeText(int32_t runType) {
  switch (runType) {
    case 0:
    case 2: return "Квал.";
    case 1:
    case 3: return "Гонка";
    case 4:
    case 5: return "Квал.+";
    case 6:
    case 7: return "Гонка+";
    case 8:
    case 9: return "Трен.";
    default: return std::string();
  }
}

void TSessionsListItem::setPointsScheme(const std::string& text) {
  pointsSchemeText_ = text;
  points_.clear();
  if (text.empty()) return;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos
                                                                            : comma - start);
    int32_t value = 0;
    if (!parseWholeInt(item, value)) value = 0;
    points_.push_back(value);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
}

int32_t TSessionsListItem::pointsForPlace(int32_t place) const {
  if (place < 1 || place > static_cast<int32_t>(points_.size())) return 0;
  return points_[static_cast<size_t>(place - 1)];
}

int32_t TSessionsListItem::slotOf(int32_t competitorId) const {
  for (size_t i = 0; i < slots.size(); ++i) {
    if (slots[i].competitorId == competitorId) return static_cast<int32_t>(i);
  }
  return -1;
}

}  // namespace zz
