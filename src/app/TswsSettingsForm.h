#pragma once

#include <cstdint>

#include "app/TEventDialog.h"
#include "events/TGridBuilder.h"

class QLabel;
class QLineEdit;

namespace zz {

// "Настройки заезда": the ZEV semi-finals (group count) or finals (group
// size), laps, points step and bonus. OK is refused while a value cannot be
// right: not a positive whole number, a bonus that is no positive number,
// more groups than qualified competitors, a final group larger than the
// number of karts.
class TswsSettingsForm : public TEventDialog {
  Q_OBJECT

 public:
  explicit TswsSettingsForm(QWidget* parent = nullptr);

  // Labels the first field for the stage and shows the remembered values.
  void setStage(bool finals, const TStageSettings& settings, int32_t competitors, int32_t karts);

  QLabel* groupsCaption() const { return lGroupsCaption_; }
  QLineEdit* countEdit() const { return eInGroup_; }
  QLineEdit* lapsEdit() const { return eLapsCount_; }
  QLineEdit* bonusEdit() const { return eBonusK_; }
  QLineEdit* stepEdit() const { return ePointsStep_; }

  // The entries with "," in the bonus turned into ".".
  TStageSettings settings() const;

 protected:
  QString validate() override;

 private:
  QLabel* lGroupsCaption_ = nullptr;
  QLineEdit* eInGroup_ = nullptr;
  QLineEdit* eLapsCount_ = nullptr;
  QLineEdit* eBonusK_ = nullptr;
  QLineEdit* ePointsStep_ = nullptr;
  bool finals_ = false;
  int32_t competitors_ = 0;
  int32_t karts_ = 0;
};

}  // namespace zz
