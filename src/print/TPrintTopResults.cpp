#include "print/TPrintTopResults.h"

#include <QPainter>

#include <algorithm>
#include <map>

namespace zz {

TPrintTopResults::TPrintTopResults() : TPrintElement("printTopResults", 23700, 5000, 4500, 13600) {}

void TPrintTopResults::setValues(const std::vector<TTopValue>& list) {
  values = list;
  if (values.empty()) return;
  std::sort(values.begin() + 1, values.end(), [](const TTopValue& a, const TTopValue& b) {
    if (a.kartName != b.kartName) return a.kartName < b.kartName;
    return a.lapTimeText < b.lapTimeText;
  });
  // std::map keeps the models in text order, which is also the tie-break.
  std::map<std::string, std::vector<TTopValue>> groups;
  for (size_t i = 1; i < values.size(); ++i) groups[values[i].kartName].push_back(values[i]);
  size_t rows = values.size() - 1;
  const size_t limit = topCount > 0 ? static_cast<size_t>(topCount) : 0;
  while (rows > limit) {
    auto largest = groups.begin();
    for (auto it = groups.begin(); it != groups.end(); ++it) {
      if (it->second.size() > largest->second.size()) largest = it;
    }
    largest->second.pop_back();
    --rows;
  }
  const TTopValue record = values.front();
  values.clear();
  values.push_back(record);
  for (auto& [kartName, group] : groups) {
    int32_t place = 1;
    for (TTopValue& v : group) {
      v.place = std::to_string(place++);
      values.push_back(std::move(v));
    }
  }
}

void TPrintTopResults::draw(QPainter& painter, const TPageMap& map, bool printing) {
  painter.save();
  painter.setPen(QPen(Qt::black, 1));
  painter.setBrush(Qt::NoBrush);
  const int32_t right = x + width;
  const int oneLine = Qt::AlignVCenter | Qt::TextSingleLine;

  painter.setFont(map.font("Tahoma", titleFont));
  frame(painter, map, x, y, right, y + 800, 50);
  text(painter, map, x, y, right, y + 800, oneLine | Qt::AlignHCenter, "Лучшее время дня");

  painter.setFont(map.font("Tahoma", tableFont));
  int32_t top = y + 800;
  frame(painter, map, x, top, right, top + 400, 50);
  text(painter, map, x + 100, top, x + 500, top + 400, oneLine | Qt::AlignLeft, "#");
  text(painter, map, x + 600, top, x + 1700, top + 400, oneLine | Qt::AlignLeft, "Модель");
  text(painter, map, x + 1800, top, x + 3000, top + 400, oneLine | Qt::AlignLeft, "Время");
  text(painter, map, x + 3100, top, right - 100, top + 400, oneLine | Qt::AlignLeft, "Имя");
  const int32_t tableTop = top;
  top += 400;
  for (int32_t k = 0; k < topCount; ++k, top += 400) {
    const size_t entry = static_cast<size_t>(k) + 1;
    if (entry < values.size()) {
      const TTopValue& v = values[entry];
      text(painter, map, x + 100, top, x + 500, top + 400, oneLine | Qt::AlignLeft, v.place);
      text(painter, map, x + 600, top, x + 1600, top + 400, oneLine | Qt::AlignLeft, v.kartName);
      text(painter, map, x + 1800, top, x + 2900, top + 400, oneLine | Qt::AlignRight,
           v.lapTimeText);
      text(painter, map, x + 3100, top, right - 100, top + 400, oneLine | Qt::AlignLeft, v.name);
    }
    line(painter, map, x, top + 400, right, top + 400);
  }
  for (int32_t column : {x, x + 500, x + 1700, x + 3000, right}) {
    line(painter, map, column, tableTop, column, top);
  }
  frame(painter, map, x, top, right, top + 400, 50);
  painter.setFont(map.font("Tahoma", tableFont, true));
  text(painter, map, x + 100, top, right - 100, top + 400, oneLine | Qt::AlignLeft,
       "Рекорд трассы: ");
  if (!values.empty()) {
    text(painter, map, x + 100, top, right - 100, top + 400, oneLine | Qt::AlignRight,
         values.front().lapTimeText);
  }
  painter.restore();
  TPrintElement::draw(painter, map, printing);
}

}  // namespace zz
