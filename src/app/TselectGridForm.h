#pragma once

#include <optional>

#include "app/TEventDialog.h"
#include "events/TGridBuilder.h"

class QListWidget;

namespace zz {

// "Выбор сетки": the nine race-grid types in list order. OK needs a choice.
class TselectGridForm : public TEventDialog {
  Q_OBJECT

 public:
  explicit TselectGridForm(QWidget* parent = nullptr);

  QListWidget* list() const { return lbGridType_; }
  // The chosen type; empty when none is selected.
  std::optional<TGridType> gridType() const;

 protected:
  QString validate() override;

 private:
  QListWidget* lbGridType_ = nullptr;
};

}  // namespace zz
