#pragma once

#include <cstdint>

#include "app/TEventDialog.h"

class QLineEdit;
class QRadioButton;

namespace zz {

// "Тип заезда": kind and finish of planned sessions, how many to add, the
// first run number and the bonus coefficient. OK is refused while the
// count, the chosen limit, the run number or the bonus cannot be right.
class TrunTypeForm : public TEventDialog {
  Q_OBJECT

 public:
  // rgRunType items.
  enum Kind { kQualification = 0, kRace = 1, kQualificationRerun = 2, kRaceRerun = 3, kTraining = 4 };

  explicit TrunTypeForm(QWidget* parent = nullptr);

  // The run type code of a kind finishing by time or by laps.
  static int32_t typeCode(int kind, bool byTime);
  // The kind and finish of a type code (kind -1 for an unknown code).
  static void kindOf(int32_t code, int& kind, bool& byTime);

  // "Свойства" edits existing sessions: count and run number are not used.
  void setPropertiesMode(bool on);
  void setKind(int kind);
  void setFinish(bool byTime, int32_t limit);

  QRadioButton* kindButton(int kind) const { return kinds_[kind]; }
  QRadioButton* byTimeButton() const { return rbFinishByTime_; }
  QRadioButton* byLapsButton() const { return rbFinishByLaps_; }
  QLineEdit* timeLimitEdit() const { return eTimeLimit_; }
  QLineEdit* lapsLimitEdit() const { return eLapsLimit_; }
  QLineEdit* countEdit() const { return eRunsToAdd_; }
  QLineEdit* startNumberEdit() const { return eStartRunNum_; }
  QLineEdit* bonusEdit() const { return eBonusK_; }

  // After OK:
  int kind() const;
  bool byTime() const;
  int32_t typeCode() const { return typeCode(kind(), byTime()); }
  int32_t limit() const;        // minutes or laps by the finish
  int32_t count() const;
  int32_t startNumber() const;
  double bonus() const;

 protected:
  QString validate() override;

 private:
  QRadioButton* kinds_[5] = {};
  QRadioButton* rbFinishByTime_ = nullptr;
  QRadioButton* rbFinishByLaps_ = nullptr;
  QLineEdit* eTimeLimit_ = nullptr;
  QLineEdit* eLapsLimit_ = nullptr;
  QLineEdit* eRunsToAdd_ = nullptr;
  QLineEdit* eStartRunNum_ = nullptr;
  QLineEdit* eBonusK_ = nullptr;
  bool properties_ = false;
};

}  // namespace zz
