#pragma once

#include <cstdint>

#include "app/TEventDialog.h"

class QLineEdit;

namespace zz {

// "Произвольная сетка": how many competitors (places) the random grid
// rotates. OK is refused for a count that is no whole number, larger than
// the field, or smaller than the number of karts.
class TrandomGridForm : public TEventDialog {
  Q_OBJECT

 public:
  explicit TrandomGridForm(QWidget* parent = nullptr);

  void setField(int32_t competitors, int32_t karts);
  QLineEdit* countEdit() const { return eNumCompetitors_; }
  int32_t count() const;

 protected:
  QString validate() override;

 private:
  QLineEdit* eNumCompetitors_ = nullptr;
  int32_t competitors_ = 0;
  int32_t karts_ = 0;
};

}  // namespace zz
