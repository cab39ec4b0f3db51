#include "app/TscoreboardCustom.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/BoardPictureFile.h"
#include "app/TBoardPicturePreview.h"
#include "scoreboard/TBoardCommands.h"

namespace zz {

namespace {

constexpr const char* kFileFilter = "BMP Изображение (*.bmp)";
constexpr const char* kUnreadableText = "Не удалось прочитать изображение:\n%1";
constexpr const char* kUnreadableCaption = "Ошибка";

}  // namespace

TscoreboardCustom::TscoreboardCustom(TBoardCommands& commands, QWidget* parent,
                                     FileChooser chooseFile, MessageShower showMessage)
    : QWidget(parent, Qt::Window),
      commands_(commands),
      chooseFile_(chooseFile ? std::move(chooseFile) : FileChooser([](QWidget* owner) {
        return QFileDialog::getOpenFileName(owner, QString::fromUtf8("Загрузить"), QString(),
                                            QString::fromUtf8(kFileFilter));
      })),
      showMessage_(showMessage
                       ? std::move(showMessage)
                       : MessageShower([this](const QString& text, const QString& caption) {
                           QMessageBox::warning(this, caption, text);
                         })) {
  setObjectName("scoreboardCustom");
  setWindowTitle(QString::fromUtf8("Табло"));
  preview_ = new TBoardPicturePreview(this);
  preview_->setObjectName("imgPreview");
  load_ = new QPushButton(QString::fromUtf8("Загрузить"), this);
  load_->setObjectName("sbLoad");
  show_ = new QPushButton(QString::fromUtf8("Показать"), this);
  show_->setObjectName("sbShow");
  clear_ = new QPushButton(QString::fromUtf8("Сбросить"), this);
  clear_->setObjectName("sbClear");
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(load_);
  buttons->addStretch(1);
  buttons->addWidget(show_);
  buttons->addWidget(clear_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(preview_, 1);
  layout->addLayout(buttons);
  resize(560, 360);

  connect(load_, &QPushButton::clicked, this, &TscoreboardCustom::chooseAndLoad);
  connect(show_, &QPushButton::clicked, this, &TscoreboardCustom::showOnBoard);
  connect(clear_, &QPushButton::clicked, this, &TscoreboardCustom::clearBoard);
}

int TscoreboardCustom::loadPicture(const QString& path) {
  preview_->clearPicture();
  if (loadBoardPicture(path, picture_) != 0) {
    showMessage_(QString::fromUtf8(kUnreadableText).arg(path),
                 QString::fromUtf8(kUnreadableCaption));
    return -1;
  }
  preview_->setPicture(picture_);
  return 0;
}

void TscoreboardCustom::chooseAndLoad() {
  const QString path = chooseFile_(this);
  if (!path.isEmpty()) loadPicture(path);
}

// Without the plug-in (or without a picture) there is nothing to do.
void TscoreboardCustom::showOnBoard() { commands_.showPicture(picture_); }

void TscoreboardCustom::clearBoard() { commands_.clearPicture(); }

}  // namespace zz
