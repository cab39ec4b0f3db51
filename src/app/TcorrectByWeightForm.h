#pragma once

#include <string>

#include "app/TEventDialog.h"

class QLineEdit;

namespace zz {

// "Корректировка по весу": the base weight (kg) and the coefficient (s per
// kg), "," or "." as separator. OK is refused for a weight outside
// kMinKg..kMaxKg or a coefficient outside 0..kMaxCoefficient.
class TcorrectByWeightForm : public TEventDialog {
  Q_OBJECT

 public:
  static constexpr double kMinKg = 20;
  static constexpr double kMaxKg = 250;
  static constexpr double kMaxCoefficient = 1;

  explicit TcorrectByWeightForm(QWidget* parent = nullptr);

  QLineEdit* weightEdit() const { return eNormalWeight_; }
  QLineEdit* coefficientEdit() const { return eCoefficient_; }
  // As typed, for the event's weight correction.
  std::string weightText() const;
  std::string coefficientText() const;

 protected:
  QString validate() override;

 private:
  QLineEdit* eNormalWeight_ = nullptr;
  QLineEdit* eCoefficient_ = nullptr;
};

}  // namespace zz
