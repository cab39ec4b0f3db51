#pragma once

#include <string>
#include <vector>

#include "app/TEventDialog.h"

class QListWidget;

namespace zz {

// "Выбор команды": the event's teams in team order; a double-click is OK.
// OK is refused while no team is selected.
class TselectTeamForm : public TEventDialog {
  Q_OBJECT

 public:
  explicit TselectTeamForm(QWidget* parent = nullptr);

  // Rebuilds the list (after teams were added, renamed, deleted or loaded).
  void setTeams(const std::vector<std::string>& names);
  QListWidget* list() const { return lbTeams_; }
  // Index of the chosen team, -1 when none.
  int selectedTeam() const;

 protected:
  QString validate() override;

 private:
  QListWidget* lbTeams_ = nullptr;
};

}  // namespace zz
