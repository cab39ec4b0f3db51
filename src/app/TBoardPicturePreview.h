#pragma once

#include <QImage>
#include <QWidget>

namespace zz {

class TBoardPicture;

// Shows a board picture at twice its size, black on white, from the top
// left corner; the rest of the area is blank, in grey so the operator sees
// where the picture ends. Resizing keeps the picture where it is. UI thread
// only.
class TBoardPicturePreview : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kScale = 2;
  static constexpr QRgb kBlank = 0xFFC8C8C8;  // the area outside the picture

  explicit TBoardPicturePreview(QWidget* parent = nullptr);

  // Blanks the area and draws `picture` (copied); an empty picture leaves
  // the area blank.
  void setPicture(const TBoardPicture& picture);
  void clearPicture();
  bool hasPicture() const { return !picture_.isNull(); }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage picture_;  // one bit per pixel at its own size; null when none
};

}  // namespace zz
