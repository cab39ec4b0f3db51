#include "print/TPrintRaceCompetitors.h"

#include <QPainter>

namespace zz {

TPrintRaceCompetitors::TPrintRaceCompetitors()
    : TPrintElement("printRaceCompetitors", 1500, 5000, 21500, 13600) {}

void TPrintRaceCompetitors::draw(QPainter& painter, const TPageMap& map, bool printing) {
  painter.save();
  painter.setPen(QPen(Qt::black, 1));
  const int32_t right = x + width;
  const int oneLine = Qt::AlignVCenter | Qt::TextSingleLine;
  painter.setFont(map.font("Tahoma", titleFont));
  text(painter, map, x, y, right, y + 800, oneLine | Qt::AlignHCenter, "Список участников гонки");
  painter.setFont(map.font("Tahoma", tableFont));
  int32_t top = y + 800;
  line(painter, map, x, top, right, top);
  const int64_t first = static_cast<int64_t>(rowsPerPage) * pageIndex;
  for (int32_t i = 0; i < rowsPerPage; ++i, top += 400) {
    const int64_t n = first + i;
    if (n >= 0 && n < static_cast<int64_t>(names.size())) {
      text(painter, map, x, top, x + 900, top + 400, oneLine | Qt::AlignRight, std::to_string(n + 1));
      text(painter, map, x + 1100, top, right, top + 400, oneLine | Qt::AlignLeft, names[n].text);
    }
    line(painter, map, x, top + 400, right, top + 400);
  }
  for (int32_t column : {x, x + 1000, right}) line(painter, map, column, y + 800, column, top);
  painter.restore();
  if (first + rowsPerPage < static_cast<int64_t>(names.size())) needsMorePages = 1;
  TPrintElement::draw(painter, map, printing);
}

}  // namespace zz
