#pragma once

#include <QImage>

#include <string>

#include "print/TPrintElement.h"

namespace zz {

// A picture, stretched into its box: the track's logo.
class TPrintImage : public TPrintElement {
 public:
  TPrintImage();

  // Reads imagePath (empty: "/print_logo.bmp" in the program folder) with
  // Qt's image readers (BMP, PNG, JPEG, ...). A file missing or unreadable
  // leaves the picture as it was; returns 0 when one was read, else -1.
  int loadImage();

  // A picture that was never loaded is drawn as a crossed box in the
  // designer and not at all on paper.
  void draw(QPainter& painter, const TPageMap& map, bool printing) override;

  std::string imagePath;  // UTF-8; empty means the program's logo file
  QImage image;           // null until a file was read
};

}  // namespace zz
