#pragma once

#include "app/TEventDialog.h"

class QRadioButton;

namespace zz {

// "Вариант расстановки" for several competitors dropped on the sessions
// list: in their order or shuffled.
class TseatArrangment : public TEventDialog {
  Q_OBJECT

 public:
  explicit TseatArrangment(QWidget* parent = nullptr);

  QRadioButton* inOrderButton() const { return inOrder_; }
  QRadioButton* randomButton() const { return random_; }
  bool shuffle() const;

 private:
  QRadioButton* inOrder_ = nullptr;
  QRadioButton* random_ = nullptr;
};

}  // namespace zz
