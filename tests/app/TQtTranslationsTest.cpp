#include "app/TQtTranslations.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QMessageBox>
#include <QTranslator>

namespace zz {
namespace {

TEST(TQtTranslationsTest, QtsOwnButtonsSpeakRussian) {
  std::unique_ptr<QTranslator> texts = TQtTranslations::install();
  ASSERT_NE(texts, nullptr) << "qtbase_ru.qm is missing (qt6-translations-l10n)";
  QMessageBox box(QMessageBox::Question, "t", "t", QMessageBox::Yes | QMessageBox::No);
  EXPECT_EQ(box.button(QMessageBox::Yes)->text().remove('&'), "Да");
  EXPECT_EQ(box.button(QMessageBox::No)->text().remove('&'), "Нет");
  QCoreApplication::removeTranslator(texts.get());
}

}  // namespace
}  // namespace zz
