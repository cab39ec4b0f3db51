#include "print/TPrintElement.h"

#include <QPainter>
#include <QPen>

namespace zz {

QFont TPageMap::font(const QString& family, int32_t size, bool bold) const {
  QFont f(family);
  int pixels = static_cast<int>(size * scale);
  if (pixels <= 0) pixels = 1;
  f.setPixelSize(pixels);
  f.setBold(bold);
  return f;
}

TPrintElement::TPrintElement(std::string typeName, int32_t x0, int32_t y0, int32_t w, int32_t h)
    : x(x0), y(y0), width(w), height(h), typeName_(std::move(typeName)) {}

TPrintElement::~TPrintElement() = default;

void TPrintElement::draw(QPainter& painter, const TPageMap& map, bool printing) {
  if (!selected || printing) return;
  painter.save();
  painter.setPen(QPen(Qt::blue, 1, Qt::DashLine));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(map.box(x, y, x + width, y + height));
  painter.restore();
}

void TPrintElement::frame(QPainter& painter, const TPageMap& map, int32_t left, int32_t top,
                          int32_t right, int32_t bottom, int32_t penUnits) {
  painter.save();
  QPen pen(Qt::black);
  pen.setWidth(std::max(1, map.length(penUnits)));
  pen.setJoinStyle(Qt::MiterJoin);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(QRect(QPoint(map.x(left), map.y(top)), QPoint(map.x(right), map.y(bottom))));
  painter.restore();
}

void TPrintElement::line(QPainter& painter, const TPageMap& map, int32_t x1, int32_t y1,
                         int32_t x2, int32_t y2) {
  painter.drawLine(map.x(x1), map.y(y1), map.x(x2), map.y(y2));
}

void TPrintElement::text(QPainter& painter, const TPageMap& map, int32_t left, int32_t top,
                         int32_t right, int32_t bottom, int flags, const std::string& value) {
  if (value.empty()) return;
  painter.drawText(map.box(left, top, right, bottom), flags, QString::fromStdString(value));
}

}  // namespace zz
