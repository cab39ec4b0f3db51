/*
 * Draws the report page by page on a paged device. Each pass of the loop draws the header, the
 * title, the column-header row, as many data rows as fit and the footer, then either stops or
 * starts a new page. All sizes come from the device's logical DPI and from font metrics, so they
 * are in device units. The index next carries the row position across pages.
 */
#include "app/TStatisticsReport.h"

#include <QFont>
#include <QFontMetrics>
#include <QPagedPaintDevice>
#include <QPainter>

#include <algorithm>

namespace zz {
namespace {

constexpr int kCellPadding = 8;  // units inside every cell
constexpr int kRuleGap = 4;      // units between the header text and its rule

QFont sized(int points, bool bold = false) {
  QFont font("DejaVu Sans");
  font.setPointSize(points);
  font.setBold(bold);
  return font;
}

}  // namespace

QString TStatisticsReport::footerRight(int page) { return QString("Страница %1").arg(page); }

int TStatisticsReport::paint(QPagedPaintDevice& device) const {
  QPainter painter;
  if (!painter.begin(&device)) return -1;
  // The printable area with at least 15 mm on every side.
  const int resolution = device.logicalDpiX();
  // 150/254 inch is 15 mm; at 300 dpi that is 300 * 150 / 254 = 177 units.
  const int margin = std::max(resolution * 150 / 254, 0);
  const QRect page(margin, margin, device.width() - 2 * margin, device.height() - 2 * margin);

  painter.setFont(sized(10));
  const int textLine = painter.fontMetrics().height();
  // Every column gets the same width, 1.5 times the width of this header text in the 10-point
  // font.
  const int columnWidth = painter.fontMetrics().horizontalAdvance("Кол-во заездов") * 3 / 2;
  const int rowHeight = textLine + 2 * kCellPadding;
  // The footer text takes the last text line of the printable area.
  const int footerTop = page.bottom() - textLine;

  int pageNumber = 1;
  size_t next = 0;
  for (;;) {
    // Header.
    painter.setFont(sized(16));
    const int headerLine = painter.fontMetrics().height();
    painter.drawText(QRect(page.left(), page.top(), page.width(), headerLine), Qt::AlignLeft | Qt::AlignVCenter,
                     clubName);
    painter.drawText(QRect(page.left(), page.top(), page.width(), headerLine), Qt::AlignRight | Qt::AlignVCenter,
                     clubContacts);
    const int rule = page.top() + headerLine + kRuleGap;
    painter.drawLine(page.left(), rule, page.right(), rule);
    if (!logo.isNull()) {
      // The logo is fitted into a box a quarter of the page wide and three header lines high,
      // keeping its aspect ratio.
      QSize size = logo.size().scaled(page.width() / 4, 3 * headerLine, Qt::KeepAspectRatio);
      painter.drawImage(QRect(page.right() - size.width(), rule + kRuleGap, size.width(), size.height()), logo);
    }
    // The title starts four header lines below the rule, which leaves room for the logo hanging
    // under it.
    int y = rule + 4 * headerLine;

    // Title.
    painter.setFont(sized(10));
    painter.drawText(QRect(page.left(), y, page.width(), textLine), Qt::AlignLeft | Qt::AlignVCenter, title);
    y += 2 * textLine;

    // Table.
    const QStringList& columns = pageNumber > 1 && !laterHeaders.isEmpty() ? laterHeaders : headers;
    auto drawRow = [&](const QStringList& cells, bool bold) {
      painter.setFont(sized(10, bold));
      for (int c = 0; c < columns.size(); ++c) {
        const QRect cell(page.left() + c * columnWidth, y, columnWidth, rowHeight);
        painter.drawRect(cell);
        const QRect inner = cell.adjusted(kCellPadding, kCellPadding, -kCellPadding, -kCellPadding);
        painter.drawText(inner, (c == 0 ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter,
                         c < cells.size() ? cells[c] : QString());
      }
      y += rowHeight;
    };
    drawRow(columns, false);
    while (next < rows.size()) {
      drawRow(rows[next].cells, rows[next].bold);
      ++next;
      // The check runs after a row is drawn, so each page carries at least one data row when any
      // remain. With no rows, a single page with only the column headers is drawn.
      if (y + 2 * rowHeight >= footerTop - textLine) break;
    }

    // Footer.
    painter.setFont(sized(10));
    painter.drawLine(page.left(), footerTop - kRuleGap, page.right(), footerTop - kRuleGap);
    painter.drawText(QRect(page.left(), footerTop, page.width(), textLine), Qt::AlignLeft | Qt::AlignVCenter,
                     QString(kFooterLeft));
    painter.drawText(QRect(page.left(), footerTop, page.width(), textLine), Qt::AlignRight | Qt::AlignVCenter,
                     footerRight(pageNumber));
    // The page count returned is the number of the last page drawn.
    if (next >= rows.size()) break;
    device.newPage();
    ++pageNumber;
  }
  painter.end();
  return pageNumber;
}

}  // namespace zz
