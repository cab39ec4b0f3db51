#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

#include <vector>

class QPagedPaintDevice;

namespace zz {

// The printed report of the window "Статистика" (run statistics or the
// session log): on every page the club's header (name left, contacts right,
// a rule, the logo under it at the right), the title, the table with its
// column headers and a grid, and the footer (a rule, the program's name at
// the left, the page number at the right). Rows go on until two more would
// reach the footer; the next page continues with the following row.
class TStatisticsReport {
 public:
  struct Row {
    QStringList cells;
    bool bold = false;
  };

  QString clubName;
  QString clubContacts;
  QImage logo;              // may be null
  QString title;
  QStringList headers;      // first page
  QStringList laterHeaders; // pages after the first; empty: the same
  std::vector<Row> rows;

  static constexpr const char* kFooterLeft = "Zedu Ziduvi — система хронометража";
  // "Страница n"
  static QString footerRight(int page);

  // Draws every page on `device` (its first page must be fresh). Returns
  // the number of pages, or -1 when the painter cannot start.
  int paint(QPagedPaintDevice& device) const;
};

}  // namespace zz
