#include "print/TPrintImage.h"

#include <QPainter>

#include "common/ProgramFolder.h"

namespace zz {

TPrintImage::TPrintImage() : TPrintElement("printImage", 23700, 2300, 4500, 2200) {}

int TPrintImage::loadImage() {
  const std::string path = imagePath.empty() ? programPath("/print_logo.bmp") : imagePath;
  QImage loaded;
  if (!loaded.load(QString::fromStdString(path))) return -1;
  image = std::move(loaded);
  return 0;
}

void TPrintImage::draw(QPainter& painter, const TPageMap& map, bool printing) {
  const int32_t w = width == 0 ? 2000 : width;
  const int32_t h = height == 0 ? 2000 : height;
  if (!image.isNull()) {
    painter.drawImage(map.box(x, y, x + w, y + h), image);
  } else if (!printing) {
    painter.save();
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(map.box(x, y, x + w, y + h));
    line(painter, map, x, y, x + w, y + h);
    line(painter, map, x, y + h, x + w, y);
    painter.restore();
  }
  TPrintElement::draw(painter, map, printing);
}

}  // namespace zz
