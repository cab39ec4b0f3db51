/*
 * Shows the set event's teams as a table, one row per team in team order, and reads every cell
 * from the event when asked rather than keeping a copy. Only the name column can be edited; a
 * rename goes straight to the event and then calls the edit callback. setEvent and refresh reset
 * the model, so attached views re-read all rows.
 */
#include "app/TTeamsModel.h"

#include <QColor>

// The event model names a field "slots", which Qt defines as a keyword.
#undef slots
#include "events/TTeam.h"
#include "events/TZentorEvent.h"

namespace zz {

TTeamsModel::TTeamsModel(QObject* parent) : QAbstractTableModel(parent) {}

void TTeamsModel::setEvent(TZentorEvent* event) {
  beginResetModel();
  event_ = event;
  endResetModel();
}

// Call this after the event's teams changed elsewhere; the reset makes views drop their rows and
// ask again.
void TTeamsModel::refresh() {
  beginResetModel();
  endResetModel();
}

int TTeamsModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid() || event_ == nullptr) return 0;
  return event_->teamCount();
}

int TTeamsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumns; }

QVariant TTeamsModel::data(const QModelIndex& index, int role) const {
  if (event_ == nullptr) return {};
  const TTeam* team = event_->teamAt(index.row());
  if (team == nullptr) return {};
  if (role == Qt::DisplayRole || role == Qt::EditRole) {
    switch (index.column()) {
      // The number is the row plus one, so it follows the position in the list rather than
      // anything stored.
      case kIndex: return index.row() + 1;
      case kName: return QString::fromStdString(team->name);
      case kCount: return static_cast<int>(team->members.size());
      case kResult: return QString::fromStdString(event_->teamResultText(*team));
      default: return {};
    }
  }
  if (role == Qt::ForegroundRole) return QColor(Qt::black);
  // Every column except the name is centred.
  if (role == Qt::TextAlignmentRole && index.column() != kName) return int(Qt::AlignCenter);
  return {};
}

QVariant TTeamsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  static const char* const kCaptions[kColumns] = {"#", "Название", "Кол-во", "Результат"};
  if (section < 0 || section >= kColumns) return {};
  return QString::fromUtf8(kCaptions[section]);
}

Qt::ItemFlags TTeamsModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags f = QAbstractTableModel::flags(index);
  if (index.column() == kName) f |= Qt::ItemIsEditable;
  return f;
}

bool TTeamsModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (event_ == nullptr || role != Qt::EditRole || index.column() != kName) return false;
  // Surrounding spaces are dropped. A name that is empty after that, or a row with no team, is
  // refused and the event is left unchanged.
  const std::string name = value.toString().trimmed().toStdString();
  if (name.empty() || event_->teamAt(index.row()) == nullptr) return false;
  event_->renameTeam(index.row(), name);
  // Runs only after a rename went through.
  if (onEdited_) onEdited_();
  return true;
}

}  // namespace zz
