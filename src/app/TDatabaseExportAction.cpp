/*
 * Runs the database export for the operator. The constructor installs message-box defaults for
 * asking a folder and reporting the outcome, and the setters may replace them. run() asks for a
 * folder, has the provider export with a wait cursor shown, reports the outcome and turns the
 * provider's status into 0, 1 or -1.
 */
#include "app/TDatabaseExportAction.h"

#include <QApplication>
#include <QCursor>
#include <QFileDialog>
#include <QMessageBox>

#include <string>

#include "storage/TDatabaseProvider.h"

namespace zz {

TDatabaseExportAction::TDatabaseExportAction(TDatabaseProvider* provider, QWidget* parent)
    : provider_(provider) {
  askFolder_ = [parent] { return QFileDialog::getExistingDirectory(parent, "Экспорт БД"); };
  tell_ = [parent](const QString& text, bool failed) {
    if (failed) {
      QMessageBox::critical(parent, "Экспорт БД", text);
    } else {
      QMessageBox::information(parent, "Экспорт БД", text);
    }
  };
}

int TDatabaseExportAction::run() {
  if (!provider_) return -1;
  const QString folder = askFolder_ ? askFolder_() : QString();
  // A missing asker also yields an empty folder, so it counts as a cancel and nothing is exported.
  if (folder.isEmpty()) return 1;
  // A large database takes a while; the database lock is held meanwhile.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  std::string problem;
  const int status = provider_->exportTables(folder.toStdString(), &problem);
  QApplication::restoreOverrideCursor();
  if (tell_) {
    if (status == 0) {
      tell_("Таблицы базы данных сохранены в папке " + folder, false);
    } else {
      tell_("Экспорт БД не выполнен.\n" + QString::fromStdString(problem), true);
    }
  }
  // Every nonzero provider status becomes -1; its text reached the operator only through tell_.
  return status == 0 ? 0 : -1;
}

}  // namespace zz
