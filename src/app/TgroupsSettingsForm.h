#pragma once

#include <cstdint>

#include "app/TEventDialog.h"
#include "events/TGridBuilder.h"

class QCheckBox;
class QLineEdit;

namespace zz {

// "Группы": group size and count of the group grids. OK is refused while a
// value is not a positive whole number, the group is larger than the field
// or than the number of karts.
class TgroupsSettingsForm : public TEventDialog {
  Q_OBJECT

 public:
  explicit TgroupsSettingsForm(QWidget* parent = nullptr);

  // The event's competitors and karts, checked on OK.
  void setField(int32_t competitors, int32_t karts);

  QLineEdit* groupSizeEdit() const { return eInGroupCount_; }
  QLineEdit* groupCountEdit() const { return eGroupsCount_; }
  QCheckBox* reverseBox() const { return cbReverseGroups_; }
  QCheckBox* alternateBox() const { return cbGroupShuffleStarts_; }

  TGroupsChoice choice() const;

 protected:
  QString validate() override;

 private:
  QLineEdit* eInGroupCount_ = nullptr;
  QLineEdit* eGroupsCount_ = nullptr;
  QCheckBox* cbReverseGroups_ = nullptr;
  QCheckBox* cbGroupShuffleStarts_ = nullptr;
  int32_t competitors_ = 0;
  int32_t karts_ = 0;
};

}  // namespace zz
