#include "print/TPrintRunResults.h"

#include <QPainter>

#include <algorithm>

#include "print/PrintTexts.h"

namespace zz {

TPrintRunResults::TPrintRunResults() : TPrintElement("printRunResults", 1500, 5000, 21500, 13600) {}

void TPrintRunResults::setCompetitors(const std::vector<TPrintConstructorRunCompetitor>& list) {
  competitors = list;
  for (TPrintConstructorRunCompetitor& c : competitors) {
    c.bestLap = 2147483647;
    for (int32_t lap : c.laps) c.bestLap = std::min(c.bestLap, lap);
  }
}

void TPrintRunResults::draw(QPainter& painter, const TPageMap& map, bool printing) {
  painter.save();
  painter.setPen(QPen(Qt::black, 1));
  painter.setBrush(Qt::NoBrush);
  const int32_t right = x + width;
  const int32_t columns = std::max<int32_t>(colCount, 1);
  const int32_t columnWidth = (width - 1400) / columns;
  const int oneLine = Qt::AlignVCenter | Qt::TextSingleLine;
  auto cellLeft = [&](int32_t c) { return x + c * columnWidth + 1500; };
  auto cellRight = [&](int32_t c) { return x + (c + 1) * columnWidth + 1300; };
  const int32_t shown = std::min<int32_t>(columns, static_cast<int32_t>(competitors.size()));

  painter.setFont(map.font("Tahoma", titleFont));
  frame(painter, map, x, y, right, y + 800, 50);
  text(painter, map, x + 100, y, right - 100, y + 800, oneLine | Qt::AlignLeft,
       "Старт заезда: " + startText + "  " + (order == 1 ? "Гонка" : "Квалификация"));
  text(painter, map, x + 100, y, right - 100, y + 800, oneLine | Qt::AlignRight,
       "Номер заезда: " + std::to_string(sessionNumber));

  painter.setFont(map.font("Tahoma", tableFont));
  int32_t top = y + 800;
  // One row: its label, a text per column, the line under it.
  auto row = [&](const std::string& label, int32_t rowHeight, int flags, auto cellText) {
    text(painter, map, x + 100, top, x + 1300, top + rowHeight, oneLine | Qt::AlignLeft, label);
    for (int32_t c = 0; c < shown; ++c) {
      text(painter, map, cellLeft(c), top, cellRight(c), top + rowHeight, flags, cellText(c));
    }
    top += rowHeight;
    line(painter, map, x, top, right, top);
  };
  text(painter, map, x + 100, top, x + 1300, top + 400, oneLine | Qt::AlignLeft, "Место");
  for (int32_t c = 0; c < columns; ++c) {
    text(painter, map, cellLeft(c), top, cellRight(c), top + 400, oneLine | Qt::AlignHCenter,
         std::to_string(c + 1));
  }
  top += 400;
  line(painter, map, x, top, right, top);
  row("Имя", 800, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextWordWrap,
      [&](int32_t c) { return competitors[c].name; });
  row("Круг/№", 400, oneLine | Qt::AlignLeft, [&](int32_t c) { return competitors[c].kartText; });
  for (int32_t r = 0; r < lapsPerPage; ++r) {
    const int32_t lap = firstLap + r;
    for (int32_t c = 0; c < shown; ++c) {
      const auto& laps = competitors[c].laps;
      if (lap < 0 || lap >= static_cast<int32_t>(laps.size())) continue;
      if (laps[lap] == competitors[c].bestLap) {
        frame(painter, map, x + 1400 + c * columnWidth + 40, top + 40,
              x + 1400 + (c + 1) * columnWidth - 40, top + 360, 75);
      }
    }
    row(std::to_string(lap + 1), 400, oneLine | Qt::AlignRight, [&](int32_t c) {
      const auto& laps = competitors[c].laps;
      if (lap < 0 || lap >= static_cast<int32_t>(laps.size())) return std::string();
      return runLapText(laps[lap], decimals);
    });
  }
  row("Отстав.", 400, oneLine | Qt::AlignRight,
      [&](int32_t c) { return runGapText(competitors[c].gap, decimals); });
  auto lapSum = [&](int32_t c) {
    int64_t sum = 0;
    for (int32_t lap : competitors[c].laps) sum += lap;
    return sum;
  };
  row("Средн.", 400, oneLine | Qt::AlignRight, [&](int32_t c) {
    const auto count = static_cast<int64_t>(competitors[c].laps.size());
    return count == 0 ? std::string() : runLapText(lapSum(c) / count, decimals);
  });
  row("Сумма", 400, oneLine | Qt::AlignRight, [&](int32_t c) { return runLapText(lapSum(c), decimals); });
  for (int32_t c = -1; c <= columns; ++c) {
    const int32_t at = c < 0 ? x : x + 1400 + c * columnWidth;
    line(painter, map, at, y + 800, at, top);
  }
  line(painter, map, right, y + 800, right, top);
  painter.restore();

  const int32_t nextLap = firstLap + lapsPerPage;
  for (const auto& c : competitors) {
    if (static_cast<int32_t>(c.laps.size()) > nextLap) needsMorePages = 1;
  }
  TPrintElement::draw(painter, map, printing);
}

}  // namespace zz
