#pragma once

#include <QAbstractTableModel>
#include <QColor>

#include <functional>

namespace zz {

class TZentorEvent;

// The race window's competitor list over the event's competitor table: row
// i is competitor i. Name, number, weight and team are edited in place;
// rows are dragged onto seats as a list of competitor ids.
//
// Row colours: seated nowhere light grey (present) or silver (absent),
// seated once the view's default, seated twice or more light green.
class TCompetitorsModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { kIndex, kName, kNumber, kWeight, kQualification, kPoints, kBestLap, kTeam, kColumns };
  static constexpr const char* kMime = "application/x-zz-competitor-ids";
  static const QColor kUnseatedPresent;
  static const QColor kUnseatedAbsent;
  static const QColor kSeatedTwice;
  // Weights an operator can mean, kg.
  static constexpr double kMinWeightKg = 20;
  static constexpr double kMaxWeightKg = 250;

  explicit TCompetitorsModel(QObject* parent = nullptr);

  void setEvent(TZentorEvent* event);
  // Re-reads every row (after any change of the event).
  void refresh();
  // Called after an edit changed the event.
  void setOnEdited(std::function<void()> onEdited) { onEdited_ = std::move(onEdited); }
  // Called when an edit is refused, with the reason for the operator.
  void setOnRefused(std::function<void(const QString&)> onRefused) { onRefused_ = std::move(onRefused); }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  // Team column: the team's index (-1 none). A weight outside
  // kMinWeightKg..kMaxWeightKg changes nothing; a name with letters the
  // event file cannot hold is refused and told.
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& indexes) const override;
  Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }

  // What the operator is told when a name has letters cp1251 lacks.
  static QString refusedNameText(const std::string& name, const std::string& lacking);

  // Competitor ids carried by a drag; empty for other data.
  static std::vector<int32_t> idsOf(const QMimeData* data);

 private:
  TZentorEvent* event_ = nullptr;
  std::function<void()> onEdited_;
  std::function<void(const QString&)> onRefused_;
};

}  // namespace zz
