#include "print/TPrintRaceResults.h"

#include <QPainter>

#include <cstdio>

namespace zz {

namespace {

int qtFlags(uint32_t flags) {
  int out = 0;
  if (flags & kCellCenter) out |= Qt::AlignHCenter;
  else if (flags & kCellRight) out |= Qt::AlignRight;
  else out |= Qt::AlignLeft;
  out |= (flags & kCellVCenter) ? Qt::AlignVCenter : Qt::AlignTop;
  if (flags & kCellWordBreak) out |= Qt::TextWordWrap;
  else if (flags & kCellSingleLine) out |= Qt::TextSingleLine;
  return out;
}

QColor colorOf(uint32_t rgb) { return QColor::fromRgb(rgb & 0xFFFFFF); }

}  // namespace

TPrintRaceResults::TPrintRaceResults()
    : TPrintElement("printRaceResults", 1500, 5000, 21500, 13600) {}

void TPrintRaceResults::drawRow(QPainter& painter, const TPageMap& map, const TTableRow& row,
                                int32_t top, int32_t defaultWidth) const {
  const int32_t right = x + width;
  int32_t left = x;
  const QFont base = map.font("Tahoma", tableFont);
  for (const TTableCell& cell : row.cells) {
    int32_t cellRight = left + defaultWidth;
    if (cell.width == -1) cellRight = right;
    else if (cell.width >= 0) cellRight = left + cell.width;
    const QRect box(QPoint(map.x(left), map.y(top)), QPoint(map.x(cellRight), map.y(top + row.height)));
    painter.fillRect(box, colorOf(cell.fillColor));
    painter.setPen(QPen(Qt::black, 1));
    painter.drawRect(box);
    painter.setPen(colorOf(cell.fontColor));
    int first = 0, second = 0;
    char tail = 0;
    if (std::sscanf(cell.text.c_str(), "PTS:%d,%d%c", &first, &second, &tail) == 2) {
      QFont small = base;
      small.setPixelSize(std::max(1, base.pixelSize() * 7 / 10));
      painter.setFont(small);
      const int midX = (box.left() + box.right()) / 2;
      const int midY = (box.top() + box.bottom()) / 2;
      painter.drawText(QRect(QPoint(box.left(), box.top()), QPoint(midX, midY)), Qt::AlignCenter,
                       QString::number(first));
      painter.drawText(QRect(QPoint(midX, midY), box.bottomRight()), Qt::AlignCenter,
                       QString::number(second));
      painter.setPen(QPen(Qt::black, 1));
      painter.drawLine(box.bottomLeft(), box.topRight());
    } else {
      painter.setFont(base);
      text(painter, map, left + 100, top, cellRight - 100, top + row.height, qtFlags(cell.flags),
           cell.text);
    }
    left = cellRight;
  }
}

void TPrintRaceResults::draw(QPainter& painter, const TPageMap& map, bool printing) {
  painter.save();
  if (!rows.empty()) {
    const auto firstCells = static_cast<int32_t>(rows.front().cells.size());
    const int32_t defaultWidth = firstCells > 0 ? width / firstCells : width;
    int32_t top = y;
    drawRow(painter, map, rows.front(), top, defaultWidth);
    top += rows.front().height;
    const int64_t first = static_cast<int64_t>(rowsPerPage) * pageIndex + 1;
    const int64_t last = first + rowsPerPage - 1;
    for (int64_t r = first; r <= last && r < static_cast<int64_t>(rows.size()); ++r) {
      drawRow(painter, map, rows[r], top, defaultWidth);
      top += rows[r].height;
    }
    if (last + 1 < static_cast<int64_t>(rows.size())) needsMorePages = 1;
  }
  painter.restore();
  TPrintElement::draw(painter, map, printing);
}

}  // namespace zz
