#include "print/TPrintText.h"

#include <QPainter>

namespace zz {

TPrintText::TPrintText() : TPrintElement("printText", 0, 0, 5000, 1000) {}

void TPrintText::draw(QPainter& painter, const TPageMap& map, bool printing) {
  painter.save();
  painter.setFont(map.font(QString::fromStdString(fontName), fontSize));
  const std::string& shown = shownText.empty() ? text : shownText;
  QString lines = QString::fromStdString(shown);
  lines.replace("\r\n", "\n");
  painter.drawText(map.box(x, y, x + width, y + height), Qt::AlignLeft | Qt::AlignTop, lines);
  painter.restore();
  TPrintElement::draw(painter, map, printing);
}

}  // namespace zz
