/*
 * Presents the event's competitors as a flat table model whose rows are read from the event
 * whenever a view asks, so setEvent() and refresh() only reset the model. Edits go through
 * setData() into the event's setters and then to onEdited_, and a refused name reaches the
 * operator through onRefused_. Dragging rows packs their competitor ids into mime data, which
 * idsOf() unpacks on the drop side.
 */
#include "app/TCompetitorsModel.h"

#include "common/Cp1251.h"

#include <QDataStream>
#include <QIODevice>
#include <QMimeData>

#include <set>

// The event model names a field "slots", which Qt defines as a keyword.
#undef slots
#include "events/EventNumbers.h"
#include "events/EventTexts.h"
#include "events/TTeam.h"
#include "events/TZentorEvent.h"

namespace zz {

const QColor TCompetitorsModel::kUnseatedPresent(224, 224, 224);
const QColor TCompetitorsModel::kUnseatedAbsent(192, 192, 192);
const QColor TCompetitorsModel::kSeatedTwice(192, 220, 192);

TCompetitorsModel::TCompetitorsModel(QObject* parent) : QAbstractTableModel(parent) {}

void TCompetitorsModel::setEvent(TZentorEvent* event) {
  beginResetModel();
  // The event is swapped inside the reset, so views drop every cached row and ask rowCount again
  // for the new event.
  event_ = event;
  endResetModel();
}

void TCompetitorsModel::refresh() {
  // This is an empty reset: nothing changes here, but every view re-reads all rows and columns.
  beginResetModel();
  endResetModel();
}

int TCompetitorsModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid() || event_ == nullptr) return 0;
  return event_->competitorCount();
}

int TCompetitorsModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumns;
}

QVariant TCompetitorsModel::data(const QModelIndex& index, int role) const {
  if (event_ == nullptr) return {};
  const int row = index.row();
  const TEventCompetitor* c = event_->competitorAt(row);
  if (c == nullptr) return {};
  if (role == Qt::DisplayRole || role == Qt::EditRole) {
    switch (index.column()) {
      case kIndex: return row + 1;
      case kName:
        // The editor gets the bare name and the list gets the group text in front of it, so an
        // edit never writes the group text into the name.
        return QString::fromStdString(role == Qt::EditRole ? c->name : groupText(*event_, row) + c->name);
      case kNumber: return QString::fromStdString(c->number);
      case kWeight: return QString::fromStdString(addWeightText(*event_, row));
      case kQualification: return QString::fromStdString(qualificationColumnText(*event_, row));
      case kPoints: return QString::fromStdString(pointsColumnText(*event_, row));
      case kBestLap: return QString::fromStdString(eventTimeText(c->bestTime()));
      case kTeam:
        if (role == Qt::EditRole) {
          // The editor's value is the team's position in the event's team list, matching setData's
          // value.toInt(); it is -1 when the competitor's team is not in that list.
          for (int32_t t = 0; t < event_->teamCount(); ++t) {
            if (event_->teamAt(t) == c->team) return t;
          }
          return -1;
        }
        return c->team != nullptr ? QString::fromStdString(c->team->name) : QString();
      default: return {};
    }
  }
  if (role == Qt::BackgroundRole) {
    // slotCount picks the colour: 0 chooses by isArrived, 2 or more gives green, and exactly 1
    // returns no colour, which leaves the view's default.
    if (c->slotCount == 0) return c->isArrived != 0 ? kUnseatedPresent : kUnseatedAbsent;
    if (c->slotCount >= 2) return kSeatedTwice;
    return {};
  }
  if (role == Qt::ForegroundRole) return QColor(Qt::black);
  // Every column except name and team is centred.
  if (role == Qt::TextAlignmentRole && index.column() != kName && index.column() != kTeam) {
    return int(Qt::AlignCenter);
  }
  return {};
}

QVariant TCompetitorsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  static const char* const kCaptions[kColumns] = {"#", "Имя", "Номер", "Довес", "Квал.", "Очки",
                                                  "Лучш. круг", "Команда"};
  if (section < 0 || section >= kColumns) return {};
  return QString::fromUtf8(kCaptions[section]);
}

Qt::ItemFlags TCompetitorsModel::flags(const QModelIndex& index) const {
  // Every valid cell can start a drag, but only name, number, weight and team are editable.
  Qt::ItemFlags f = QAbstractTableModel::flags(index) | Qt::ItemIsDragEnabled;
  const int column = index.column();
  if (column == kName || column == kNumber || column == kWeight || column == kTeam) f |= Qt::ItemIsEditable;
  return f;
}

QString TCompetitorsModel::refusedNameText(const std::string& name, const std::string& lacking) {
  return QString::fromStdString("Имя «" + name + "» не сохранить в файле соревнования: в нём нет букв " +
                                lacking + ". Напишите их иначе (например, ü как u).");
}

bool TCompetitorsModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (event_ == nullptr || role != Qt::EditRole || event_->competitorAt(index.row()) == nullptr) return false;
  const int row = index.row();
  // The text is trimmed first, so " 80 " is checked and stored as "80", and an all-space name
  // counts as empty.
  const std::string text = value.toString().trimmed().toStdString();
  switch (index.column()) {
    case kName: {
      // An empty name is refused without telling the operator.
      if (text.empty()) return false;
      const std::string lacking = charactersOutsideCp1251(text);
      if (!lacking.empty()) {
        if (onRefused_) onRefused_(refusedNameText(text, lacking));
        return false;
      }
      event_->setName(row, text);
      break;
    }
    case kNumber: event_->setNumber(row, text); break;
    case kWeight: {
      double kg = 0;
      // The range is inclusive and the trimmed text is stored as typed: "80.5" is kept, while "15"
      // or "300" leave the weight as it was.
      if (!parseDecimal(text, kg) || kg < kMinWeightKg || kg > kMaxWeightKg) return false;
      event_->setAddWeight(row, text);
      break;
    }
    case kTeam: event_->setTeam(row, value.toInt()); break;
    default: return false;
  }
  // Reached only after a change was made; every refusal returns before this.
  if (onEdited_) onEdited_();
  return true;
}

QStringList TCompetitorsModel::mimeTypes() const { return {QString::fromLatin1(kMime)}; }

QMimeData* TCompetitorsModel::mimeData(const QModelIndexList& indexes) const {
  if (event_ == nullptr) return nullptr;
  // Rows in list order, each once, whatever order the view hands them in.
  std::set<int> rows;
  // Selecting several columns of one row gives several indexes; the set keeps one per row, in
  // ascending row order.
  for (const QModelIndex& index : indexes) rows.insert(index.row());
  QByteArray bytes;
  QDataStream out(&bytes, QIODevice::WriteOnly);
  for (const int row : rows) {
    // Each id is written as a 32-bit QDataStream value, and a row with no competitor adds nothing.
    if (const TEventCompetitor* c = event_->competitorAt(row)) out << qint32(c->id);
  }
  // Handed to the caller, which owns it under Qt's drag protocol.
  auto* data = new QMimeData;
  data->setData(QString::fromLatin1(kMime), bytes);
  return data;
}

std::vector<int32_t> TCompetitorsModel::idsOf(const QMimeData* data) {
  std::vector<int32_t> ids;
  if (data == nullptr || !data->hasFormat(QString::fromLatin1(kMime))) return ids;
  QByteArray bytes = data->data(QString::fromLatin1(kMime));
  QDataStream in(&bytes, QIODevice::ReadOnly);
  // Reads ids until the data ends or a read fails, so trailing bytes shorter than one id are
  // dropped.
  while (!in.atEnd()) {
    qint32 id = 0;
    in >> id;
    if (in.status() != QDataStream::Ok) break;
    ids.push_back(id);
  }
  return ids;
}

}  // namespace zz
