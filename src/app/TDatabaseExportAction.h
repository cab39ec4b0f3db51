#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace zz {

class TDatabaseProvider;

// "Администрирование" → "Экспорт БД": asks for a folder, writes every table
// there (TDatabaseProvider::exportTables) and tells the operator how it
// went. UI thread only.
class TDatabaseExportAction {
 public:
  using AskFolder = std::function<QString()>;                      // "" cancels
  using Tell = std::function<void(const QString& text, bool failed)>;

  // provider may be null (nothing happens); both must outlive the action.
  TDatabaseExportAction(TDatabaseProvider* provider, QWidget* parent);

  void setAskFolder(AskFolder ask) { askFolder_ = std::move(ask); }
  void setTell(Tell tell) { tell_ = std::move(tell); }

  // 0 exported, 1 cancelled, -1 failed (the operator was told why).
  int run();

 private:
  TDatabaseProvider* const provider_;
  AskFolder askFolder_;
  Tell tell_;
};

}  // namespace zz
