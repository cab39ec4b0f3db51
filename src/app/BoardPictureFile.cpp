#include "app/BoardPictureFile.h"

#include <QFile>
#include <QImage>
#include <QImageReader>

#include <cstdint>
#include <vector>

#include "scoreboard/TBoardPicture.h"

namespace zz {

int loadBoardPicture(const QString& path, TBoardPicture& picture) {
  if (picture.loadBmpFile(QFile::encodeName(path).toStdString()) == 0) return 0;

  QImageReader reader(path, "bmp");
  const QSize size = reader.size();
  // The size is checked before the pixels are read: a header may claim
  // anything.
  if (!size.isValid() ||
      static_cast<int64_t>(size.width()) * size.height() > TBoardPicture::kMaxPixels) {
    return -1;
  }
  const QImage image = reader.read().convertToFormat(QImage::Format_RGB32);
  if (image.isNull()) return -1;
  std::vector<uint8_t> black(static_cast<size_t>(image.width()) *
                             static_cast<size_t>(image.height()));
  size_t at = 0;
  for (int y = 0; y < image.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      black[at++] = qGray(row[x]) < TBoardPicture::kBlackBelow ? 1 : 0;
    }
  }
  return picture.setPixels(image.width(), image.height(), black);
}

}  // namespace zz
