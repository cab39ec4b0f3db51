#pragma once

#include <cstdint>
#include <string>

#include "app/TEventDialog.h"

class QLineEdit;
class QRadioButton;

namespace zz {

// "Новая гонка": the name and the regulation of a new event. Refuses an
// empty name and one that cannot name the event's file.
class TinputRaceForm : public TEventDialog {
  Q_OBJECT

 public:
  explicit TinputRaceForm(QWidget* parent = nullptr);

  QLineEdit* nameEdit() const { return eRaceName_; }
  // 0 "Общий", 1 "ZEV".
  QRadioButton* reglamentButton(int index) const { return index == 1 ? zev_ : general_; }

  // The name as entered (trimmed), UTF-8.
  std::string raceName() const;
  int32_t reglament() const;

 protected:
  QString validate() override;
  void showEvent(QShowEvent* event) override;

 private:
  QLineEdit* eRaceName_ = nullptr;
  QRadioButton* general_ = nullptr;
  QRadioButton* zev_ = nullptr;
};

}  // namespace zz
