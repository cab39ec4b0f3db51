#include "print/TPrintHeader.h"

#include <QPainter>

namespace zz {

TPrintHeader::TPrintHeader() : TPrintElement("printHeader", 1500, 1500, 26700, 600) {}

void TPrintHeader::draw(QPainter& painter, const TPageMap& map, bool printing) {
  painter.save();
  painter.setFont(map.font("Tahoma", height));
  const int line1 = Qt::AlignBottom | Qt::TextSingleLine;
  // A box a little taller than the font keeps descenders above the line.
  const int32_t top = y - height / 2;
  text(painter, map, x, top, x + width, y + height, line1 | Qt::AlignLeft, leftText);
  text(painter, map, x, top, x + width, y + height, line1 | Qt::AlignRight, rightText);
  text(painter, map, x, top, x + width, y + height, line1 | Qt::AlignHCenter, centerText);
  line(painter, map, x, y + height, x + width, y + height);
  painter.restore();
  TPrintElement::draw(painter, map, printing);
}

}  // namespace zz
