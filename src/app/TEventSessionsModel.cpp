/*
 * Presents a TZentorEvent as a table with one row per session and columns for the number, the type
 * and one per kart, each kart cell holding the seat label of the competitor in that slot. setEvent
 * and refresh both reset the model and re-read the kart count, which columnCount then serves from
 * a cache. A drag carries only its source cell under kSeatMime. Seat and competitor drops are
 * accepted, and the target cell is passed to the onDrop_ callback.
 */
#include "app/TEventSessionsModel.h"

#include <QDataStream>
#include <QIODevice>
#include <QMimeData>

#include "app/TCompetitorsModel.h"
#include "common/KartTypes.h"
// The event model names a field "slots", which Qt defines as a keyword.
#undef slots
#include "events/EventTexts.h"
#include "events/TZentorEvent.h"
#include "timing/IKartLookup.h"

namespace zz {

const QColor TEventSessionsModel::kNextSession(0, 255, 0);

TEventSessionsModel::TEventSessionsModel(IKartLookup* karts, QObject* parent)
    : QAbstractTableModel(parent), karts_(karts) {}

void TEventSessionsModel::setEvent(TZentorEvent* event) {
  beginResetModel();
  event_ = event;
  // Cached so the column count stays fixed between resets even if the event gains a kart.
  kartColumns_ = event_ != nullptr ? event_->kartCount() : 0;
  endResetModel();
}

void TEventSessionsModel::refresh() {
  beginResetModel();
  kartColumns_ = event_ != nullptr ? event_->kartCount() : 0;
  endResetModel();
}

QString TEventSessionsModel::kartCaption(int kartIndex) const {
  if (event_ == nullptr) return {};
  const int32_t kartId = event_->kartIdAt(kartIndex);
  if (karts_ == nullptr) return QString::number(kartId);
  const TKart kart = karts_->getKartById(kartId);
  // An id of -1 from the lookup means the kart is unknown, so the raw id is shown.
  if (kart.id == -1) return QString::number(kartId);
  QString caption = QString::number(kart.kartNum);
  if (!kart.name.empty()) caption += " - " + QString::fromStdString(kart.name);
  return caption;
}

int TEventSessionsModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid() || event_ == nullptr) return 0;
  return event_->sessionCount();
}

int TEventSessionsModel::columnCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  // With 5 karts this is 7 columns, and column 2 shows kart index 0.
  return kFirstKartColumn + kartColumns_;
}

QVariant TEventSessionsModel::data(const QModelIndex& index, int role) const {
  if (event_ == nullptr) return {};
  const TSessionsListItem* s = event_->sessionAt(index.row());
  if (s == nullptr) return {};
  // Seat labels are longer than a kart column: the whole one shows as a tip.
  if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
    if (index.column() == 0) return s->number;
    if (index.column() == 1) {
      // A session without a name shows the text of its run type.
      return QString::fromStdString(s->name.empty() ? runTypeText(s->sessionType) : s->name);
    }
    // For example, column 4 is slot 2. A session with fewer slots shows an empty cell there.
    const size_t slot = static_cast<size_t>(index.column() - kFirstKartColumn);
    if (slot >= s->slots.size()) return {};
    const TEventCompetitor* c = event_->findCompetitor(s->slots[slot].competitorId);
    return c != nullptr ? QString::fromStdString(seatLabel(*event_, *s, *c)) : QString();
  }
  // nextSession is compared against the row index.
  if (role == Qt::BackgroundRole && index.row() == event_->nextSession) return kNextSession;
  if (role == Qt::ForegroundRole) return QColor(Qt::black);
  return {};
}

QVariant TEventSessionsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  if (section == 0) return QStringLiteral("#");
  if (section == 1) return QString::fromUtf8("Тип");
  return kartCaption(section - kFirstKartColumn);
}

Qt::ItemFlags TEventSessionsModel::flags(const QModelIndex& index) const {
  // Drops are enabled on the invalid root index too, so a drop below the last row reaches
  // dropMimeData.
  Qt::ItemFlags f = QAbstractTableModel::flags(index) | Qt::ItemIsDropEnabled;
  if (index.isValid()) f |= Qt::ItemIsDragEnabled;
  return f;
}

QStringList TEventSessionsModel::mimeTypes() const {
  return {QString::fromLatin1(kSeatMime), QString::fromLatin1(TCompetitorsModel::kMime)};
}

QMimeData* TEventSessionsModel::mimeData(const QModelIndexList& indexes) const {
  if (indexes.isEmpty()) return nullptr;
  // The cell the drag started on is the current one; the view hands the
  // whole selection, whose first entry is the top-left cell.
  const QModelIndex from = indexes.first();
  QByteArray bytes;
  QDataStream out(&bytes, QIODevice::WriteOnly);
  // Only the row and column go in, as two qint32; seatOf reads them back in this order.
  out << qint32(from.row()) << qint32(from.column());
  auto* data = new QMimeData;
  data->setData(QString::fromLatin1(kSeatMime), bytes);
  return data;
}

bool TEventSessionsModel::seatOf(const QMimeData* data, int& row, int& column) {
  if (data == nullptr || !data->hasFormat(QString::fromLatin1(kSeatMime))) return false;
  QByteArray bytes = data->data(QString::fromLatin1(kSeatMime));
  QDataStream in(&bytes, QIODevice::ReadOnly);
  qint32 r = 0;
  qint32 c = 0;
  in >> r >> c;
  // A short or damaged payload leaves the stream in a failed state and is rejected.
  if (in.status() != QDataStream::Ok) return false;
  row = r;
  column = c;
  return true;
}

bool TEventSessionsModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int, int,
                                          const QModelIndex&) const {
  return data != nullptr && (data->hasFormat(QString::fromLatin1(kSeatMime)) ||
                             data->hasFormat(QString::fromLatin1(TCompetitorsModel::kMime)));
}

bool TEventSessionsModel::dropMimeData(const QMimeData* data, Qt::DropAction, int row, int column,
                                       const QModelIndex& parent) {
  // Without a handler every drop is refused.
  if (!onDrop_) return false;
  // Dropped on a cell: the view gives the cell as parent.
  if (parent.isValid()) {
    row = parent.row();
    column = parent.column();
  }
  // When the drop is between or below rows, Qt's own row and column pass through unchanged, with
  // row -1 below the rows.
  return onDrop_(data, row, column);
}

}  // namespace zz
