#pragma once

#include <QString>
#include <QWidget>

#include <functional>

#include "scoreboard/TBoardPicture.h"

class QPushButton;

namespace zz {

class TBoardCommands;
class TBoardPicturePreview;

// The picture window "Табло": the operator loads a BMP, sees it in black and
// white at twice its size, and puts it on the board ("Показать") or blanks
// the board ("Сбросить"). Both need the scoreboard plug-in and do nothing
// without it. UI thread only; `commands` must outlive the window.
class TscoreboardCustom : public QWidget {
  Q_OBJECT

 public:
  // The operator's choice of a file; empty when cancelled.
  using FileChooser = std::function<QString(QWidget* parent)>;
  // Tells the operator something (text, caption) and waits for OK.
  using MessageShower = std::function<void(const QString& text, const QString& caption)>;

  // Empty chooser or shower: the file dialog and QMessageBox.
  explicit TscoreboardCustom(TBoardCommands& commands, QWidget* parent = nullptr,
                             FileChooser chooseFile = {}, MessageShower showMessage = {});

  // "Загрузить" after the dialog: reads `path` into the work picture and
  // draws it anew. Returns 0, or -1 when the file could not be read (the
  // operator is told; the work picture and the preview are then empty).
  int loadPicture(const QString& path);

  const TBoardPicture& picture() const { return picture_; }
  TBoardPicturePreview* preview() const { return preview_; }
  QPushButton* loadButton() const { return load_; }
  QPushButton* showButton() const { return show_; }
  QPushButton* clearButton() const { return clear_; }

 private:
  void chooseAndLoad();
  void showOnBoard();
  void clearBoard();

  TBoardCommands& commands_;
  const FileChooser chooseFile_;
  const MessageShower showMessage_;
  TBoardPicture picture_;  // the work picture, black and white
  TBoardPicturePreview* preview_ = nullptr;
  QPushButton* load_ = nullptr;
  QPushButton* show_ = nullptr;
  QPushButton* clear_ = nullptr;
};

}  // namespace zz
