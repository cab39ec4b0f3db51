#pragma once

#include <QDialog>

#include <cstdint>

class QButtonGroup;

namespace zz {

// "Печать": which table of the race event to print — the seven kinds of
// TRacePrintout, one radio button each, the first chosen at the start.
class TprintSelectForm : public QDialog {
  Q_OBJECT

 public:
  explicit TprintSelectForm(QWidget* parent = nullptr);

  // The chosen kind (0-6).
  int32_t kind() const;
  void setKind(int32_t kind);

 private:
  QButtonGroup* kinds_ = nullptr;
};

}  // namespace zz
