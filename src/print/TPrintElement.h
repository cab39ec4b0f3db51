#pragma once

#include <QFont>
#include <QRect>
#include <QString>

#include <cstdint>
#include <string>

class QPainter;

namespace zz {

// Where a page is drawn: pixel = offset + page units × scale, cut toward
// zero. Page units are hundredths of a millimetre.
struct TPageMap {
  double scale = 1.0;  // pixels per page unit
  int offsetX = 0;
  int offsetY = 0;

  int x(int32_t u) const { return offsetX + static_cast<int>(u * scale); }
  int y(int32_t v) const { return offsetY + static_cast<int>(v * scale); }
  int length(int32_t units) const { return static_cast<int>(units * scale); }
  // The pixel box of a page-unit box.
  QRect box(int32_t left, int32_t top, int32_t right, int32_t bottom) const {
    return QRect(QPoint(x(left), y(top)), QPoint(x(right) - 1, y(bottom) - 1));
  }
  // A font whose character height is `size` page units (at least 1 px).
  QFont font(const QString& family, int32_t size, bool bold = false) const;
};

// One element of a print template: a box on the page and how to draw it.
// Elements belong to a TPrintConstructor; they are drawn on the UI thread.
class TPrintElement {
 public:
  // typeName: "printImage", "printText", ...; "base" for the bare base.
  explicit TPrintElement(std::string typeName, int32_t x = 0, int32_t y = 0,
                         int32_t width = 5000, int32_t height = 5000);
  virtual ~TPrintElement();

  TPrintElement(const TPrintElement&) = delete;
  TPrintElement& operator=(const TPrintElement&) = delete;

  // Draws the element. printing: false in the designer, where a selected
  // element gets a blue dashed frame. Sets needsMorePages when rows remain
  // for a later page.
  virtual void draw(QPainter& painter, const TPageMap& map, bool printing);

  const std::string& typeName() const { return typeName_; }

  int32_t x = 0, y = 0, width = 0, height = 0;  // page units
  int32_t selected = 0;
  int32_t pageIndex = 0;       // copied from the constructor before drawing
  int32_t needsMorePages = 0;  // set by draw

 protected:
  // A rectangle in a pen of `penUnits` page units (the thick frames).
  static void frame(QPainter& painter, const TPageMap& map, int32_t left, int32_t top,
                    int32_t right, int32_t bottom, int32_t penUnits);
  static void line(QPainter& painter, const TPageMap& map, int32_t x1, int32_t y1, int32_t x2,
                   int32_t y2);
  static void text(QPainter& painter, const TPageMap& map, int32_t left, int32_t top,
                   int32_t right, int32_t bottom, int flags, const std::string& text);

 private:
  const std::string typeName_;
};

}  // namespace zz
