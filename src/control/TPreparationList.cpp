#include "control/TPreparationList.h"

namespace zz {

const TPreparationItem* TPreparationList::at(int32_t row) const {
  if (row < 0 || row >= count_) return nullptr;
  return &items_[static_cast<size_t>(row)];
}

void TPreparationList::fill(const std::vector<TKart>& karts) {
  count_ = 0;
  for (const TKart& kart : karts) {
    if (count_ == kCapacity) break;
    TPreparationItem& item = items_[static_cast<size_t>(count_++)];
    item = TPreparationItem{};
    item.kartNumber = kart.kartNum;
    item.kartName = kart.name;
    item.kartId = kart.id;
  }
}

void TPreparationList::clearPilots() {
  for (int32_t row = 0; row < count_; ++row) clearRow(row);
}

void TPreparationList::clearRow(int32_t row) {
  if (row < 0 || row >= count_) return;
  TPreparationItem& item = items_[static_cast<size_t>(row)];
  item.pilotName.clear();
  item.competitorId = 0;
  item.clientId = -1;
}

void TPreparationList::setTypedPilot(int32_t row, const std::string& name) {
  if (row < 0 || row >= count_) return;
  TPreparationItem& item = items_[static_cast<size_t>(row)];
  item.pilotName = name;
  item.competitorId = 0;
}

void TPreparationList::seatCompetitor(int32_t row, const std::string& name,
                                      int32_t competitorId, int32_t clientId) {
  if (row < 0 || row >= count_) return;
  TPreparationItem& item = items_[static_cast<size_t>(row)];
  item.pilotName = name;
  item.competitorId = name.empty() ? 0 : competitorId;
  item.clientId = name.empty() ? -1 : clientId;
}

void TPreparationList::chooseClient(int32_t row, int32_t clientId, const std::string& name) {
  if (row < 0 || row >= count_) return;
  for (int32_t other = 0; other < count_; ++other) {
    if (other != row && items_[static_cast<size_t>(other)].clientId == clientId) clearRow(other);
  }
  TPreparationItem& item = items_[static_cast<size_t>(row)];
  item.pilotName = name;
  item.competitorId = 0;
  item.clientId = clientId;
}

bool TPreparationList::applyPreset(int32_t kartNumber, const std::string& name) {
  for (int32_t row = 0; row < count_; ++row) {
    TPreparationItem& item = items_[static_cast<size_t>(row)];
    if (item.kartNumber == kartNumber) {
      item.pilotName = name;
      return true;
    }
  }
  return false;
}

std::vector<std::string> TPreparationList::pilotTexts() const {
  std::vector<std::string> texts;
  for (int32_t row = 0; row < count_; ++row) {
    const TPreparationItem& item = items_[static_cast<size_t>(row)];
    if (item.pilotName.empty()) continue;
    texts.push_back(std::to_string(item.competitorId) + ";" + std::to_string(item.kartId) + ";" +
                    std::to_string(item.clientId) + ":" + item.pilotName);
  }
  return texts;
}

}  // namespace zz
