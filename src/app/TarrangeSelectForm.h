#pragma once

#include "app/TEventDialog.h"
#include "events/TGridBuilder.h"

class QGroupBox;
class QLineEdit;
class QRadioButton;

namespace zz {

// "Вариант расстановки": order of the qualification grid, the finish of the
// built sessions and where the places come from. OK is refused while the
// chosen time or lap count is not a whole number from 1 to 999.
class TarrangeSelectForm : public TEventDialog {
  Q_OBJECT

 public:
  explicit TarrangeSelectForm(QWidget* parent = nullptr);

  // The arrangement box is shown only for the qualification grid.
  void setArrangeVisible(bool on);
  void selectLaps() ;

  QRadioButton* inOrderButton() const { return inOrder_; }
  QRadioButton* randomButton() const { return random_; }
  QRadioButton* byTimeButton() const { return rbRunTime_; }
  QRadioButton* byLapsButton() const { return rbLapsCount_; }
  QLineEdit* timeEdit() const { return eRunTime_; }
  QLineEdit* lapsEdit() const { return eLapsCount_; }
  QRadioButton* byQualificationButton() const { return byQualification_; }
  QRadioButton* byNumbersButton() const { return byNumbers_; }

  bool shuffle() const;
  TFinish finish() const;
  bool byNumbers() const;

 protected:
  QString validate() override;

 private:
  QGroupBox* rgArrangeSelect_ = nullptr;
  QRadioButton* inOrder_ = nullptr;
  QRadioButton* random_ = nullptr;
  QRadioButton* rbRunTime_ = nullptr;
  QRadioButton* rbLapsCount_ = nullptr;
  QLineEdit* eRunTime_ = nullptr;
  QLineEdit* eLapsCount_ = nullptr;
  QRadioButton* byQualification_ = nullptr;
  QRadioButton* byNumbers_ = nullptr;
};

}  // namespace zz
