#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <vector>

namespace zz {

class IKartLookup;
class TZentorEvent;

// The race table: race-kind sessions across, the competitors seated in them
// down, each cell the place and points of a run (split by a diagonal), or
// the kart the competitor will drive, then the points total "P" and the
// place "R". A sizable tool window; rows and columns fill the window.
//
// Threads: UI thread. The event and karts are not owned; karts may be null.
class TraceTableForm : public QWidget {
  Q_OBJECT

 public:
  struct Cell {
    QString text;
    QColor background;
    QColor foreground;
  };

  explicit TraceTableForm(IKartLookup* karts, QWidget* parent = nullptr);

  // nullptr = no event (an empty, hidden grid).
  void setEvent(TZentorEvent* event);
  // Rebuilds the table from the event; call after every change.
  void refresh();

  // The grid as built by the last refresh: rows × columns, row 0 the header.
  int rowCount() const { return static_cast<int>(cells_.size()); }
  int columnCount() const { return cells_.empty() ? 0 : static_cast<int>(cells_[0].size()); }
  const Cell& cell(int row, int column) const { return cells_[row][column]; }
  // False when no competitor sits in a race-kind session.
  bool gridVisible() const { return gridVisible_; }

  // The geometry the grid is drawn with at the window's current size.
  int rowHeight() const;
  int nameColumnWidth() const;
  // The font of the name column: `cellFont`, made smaller when the longest
  // name would not fit the column.
  QFont namesFont(const QFont& cellFont) const;

  // Reads "PTS:place,points"; false for any other text.
  static bool parseSplit(const QString& text, int& place, int& points);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  IKartLookup* karts_ = nullptr;
  TZentorEvent* event_ = nullptr;
  std::vector<std::vector<Cell>> cells_;
  bool gridVisible_ = false;
};

}  // namespace zz
