#include "app/BoardPictureFile.h"

#include <sys/stat.h>

#include <QFile>
#include <QImage>
#include <QImageReader>

#include <cstdint>
#include <string>
#include <vector>

#include "scoreboard/TBoardPicture.h"

namespace zz {

int loadBoardPicture(const QString& path, TBoardPicture& picture) {
  const std::string fileName = QFile::encodeName(path).toStdString();
  // A FIFO or a device in the picture's place would be read forever.
  struct stat info {};
  if (::stat(fileName.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    picture.clear();
    return -1;
  }
  if (picture.loadBmpFile(fileName) == 0) return 0;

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
