#pragma once

#include <QAbstractTableModel>
#include <QColor>

#include <functional>

namespace zz {

class IKartLookup;
class TZentorEvent;

// The race window's sessions list: row = planned session ("#", "Тип"),
// then one column per kart of the event with the seat label of its slot.
// The next session's row is green. Drops are handed to the window, which
// decides what they mean.
class TEventSessionsModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  static constexpr int kFirstKartColumn = 2;
  static constexpr const char* kSeatMime = "application/x-zz-seat";
  static const QColor kNextSession;
  // A drop: what was dropped and on which cell (row -1 when below the rows).
  using Drop = std::function<bool(const QMimeData* data, int row, int column)>;

  // karts may be null (headers then show kart ids); must outlive the model.
  explicit TEventSessionsModel(IKartLookup* karts, QObject* parent = nullptr);

  void setEvent(TZentorEvent* event);
  // Re-reads the rows and rebuilds the kart columns (a kart added to the
  // event shows from the next rebuild on).
  void refresh();
  void setOnDrop(Drop onDrop) { onDrop_ = std::move(onDrop); }

  // Header text of kart column i: its number, or number - name.
  QString kartCaption(int kartIndex) const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& indexes) const override;
  bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                       const QModelIndex& parent) const override;
  bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                    const QModelIndex& parent) override;
  Qt::DropActions supportedDropActions() const override { return Qt::CopyAction | Qt::MoveAction; }
  Qt::DropActions supportedDragActions() const override { return Qt::CopyAction | Qt::MoveAction; }

  // The cell a seat drag came from; false for other data.
  static bool seatOf(const QMimeData* data, int& row, int& column);

 private:
  IKartLookup* karts_ = nullptr;
  TZentorEvent* event_ = nullptr;
  int kartColumns_ = 0;  // kart columns as of the last rebuild
  Drop onDrop_;
};

}  // namespace zz
