#include "app/TBoardPicturePreview.h"

#include <QPainter>

#include "scoreboard/TBoardPicture.h"

namespace zz {

namespace {

// The board's usual picture, at twice its size.
constexpr int kHintWidth = 128 * TBoardPicturePreview::kScale;
constexpr int kHintHeight = 64 * TBoardPicturePreview::kScale;

}  // namespace

TBoardPicturePreview::TBoardPicturePreview(QWidget* parent) : QWidget(parent) {
  setMinimumSize(kHintWidth, kHintHeight);
}

void TBoardPicturePreview::setPicture(const TBoardPicture& picture) {
  picture_ = QImage();
  if (!picture.empty()) {
    // Kept at its own size: one bit a pixel even for a huge picture; the
    // painter doubles it.
    QImage image(picture.width(), picture.height(), QImage::Format_Mono);
    image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    image.fill(0);
    for (int y = 0; y < picture.height(); ++y) {
      uchar* row = image.scanLine(y);
      for (int x = 0; x < picture.width(); ++x) {
        if (picture.black(x, y)) row[x >> 3] |= static_cast<uchar>(0x80 >> (x & 7));
      }
    }
    picture_ = std::move(image);
  }
  update();
}

void TBoardPicturePreview::clearPicture() {
  picture_ = QImage();
  update();
}

QSize TBoardPicturePreview::sizeHint() const { return {kHintWidth, kHintHeight}; }

void TBoardPicturePreview::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor::fromRgb(kBlank));
  if (picture_.isNull()) return;
  // Whole board pixels: no smoothing between them.
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter.scale(kScale, kScale);
  painter.drawImage(0, 0, picture_);
}

}  // namespace zz
