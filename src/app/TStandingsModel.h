#pragma once

#include <QAbstractTableModel>

#include <array>
#include <string>

#include "timing/TStandingsRow.h"

namespace zz {

// The live standings list: ten columns, one row per participant. It owns no
// data: each cell is asked of the owner when the view needs it, and an edit
// of "Пилот" goes back to the owner by row. The row count is what the owner
// last set, so the view never sees a row vanish between two refreshes.
// UI thread only.
class TStandingsModel : public QAbstractTableModel {
 public:
  using Cells = std::array<std::string, TStandingsRow::kColumnCount>;

  // What a row shows besides its texts.
  struct Marks {
    bool highlighted = false;   // the kart just passed
    bool finished = false;      // the kart has taken the flag
    bool heatBestLap = false;   // its best lap is the heat's best
    bool lastLapBest = false;   // its last lap is its own best so far
    bool lastLapHeatBest = false;  // ... and the heat's best
    int32_t transponderId = -1;
  };

  class Owner {
   public:
    virtual ~Owner() = default;
    // The cells and marks of `row`. False when the row no longer exists.
    virtual bool standingsRow(int row, Cells& cells, Marks& marks) = 0;
    // The operator renamed the pilot of the kart with this transponder
    // (wherever its row is now).
    virtual void standingsPilotRenamed(int32_t transponderId, const std::string& name) = 0;
  };

  // The colour of a row whose kart has just passed.
  static constexpr int kHighlightRed = 67, kHighlightGreen = 209, kHighlightBlue = 67;
  // The kart's transponder of a row (int), for the pilot editor.
  static constexpr int kTransponderRole = Qt::UserRole + 1;
  // setData() with this role and {transponder, name} renames that kart.
  static constexpr int kRenameRole = Qt::UserRole + 2;

  explicit TStandingsModel(Owner& owner, QObject* parent = nullptr);

  // The point size of the rows' text; the kart number is bold.
  void setFontPointSize(int points);

  // Column titles; the last one is the lap-sum column's.
  void setLapSumTitle(const std::string& title);
  // Adds or removes rows to reach `rows`, then repaints every row.
  void refresh(int rows);
  void repaintRow(int row);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

 private:
  Owner& owner_;
  int rows_ = 0;  // rows the view knows of
  int fontPoints_ = 0;  // 0: the view's own
  std::array<std::string, TStandingsRow::kColumnCount> titles_;
};

}  // namespace zz
