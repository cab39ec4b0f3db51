#pragma once

#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

#include "storage/TClientList.h"

class QLineEdit;
class QMenu;
class QPushButton;
class QTableView;

namespace zz {

class TClientsModel;
class TDatabaseProvider;
class TSearchCompetitorTask;
class TWindowMessageTarget;
class TclientEditForm;

// The window "Клиенты": every client of the register, or the matches of
// the search box while it holds a text (the window's own search task
// finds them); the same columns in both. Clicking a header sorts the whole
// register; the context menu adds, edits and deletes clients (editing and
// deleting need the administrator password).
//
// UI thread only. The provider must outlive the window; the window stops
// and waits for its search task when it goes.
class TclientsForm : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* kCaption = "Клиенты";
  static constexpr const char* kDuplicateQuestion =
      "Клиент с указанными данными уже есть в базе.\nДобавить в любом случае?";
  static constexpr const char* kDeleteQuestion = "Точно удалить?";
  static constexpr const char* kStoreFailed = "Не удалось сохранить данные клиента.";

  // What the window asks the operator; each has a working default.
  struct Hooks {
    // The administrator password (the settings window's askAdminPassword);
    // true to go on. Default: always false (nothing protected opens).
    std::function<bool()> askAdminPassword;
    // A Yes/No question with the caption "Подтверждение"; true for Yes.
    std::function<bool(const QString& text)> askYesNo;
    // An error with the caption "Ошибка".
    std::function<void(const QString& text)> showError;
    // Runs the filled edit dialog; true when it was closed with "Сохранить".
    // Default: exec().
    std::function<bool(TclientEditForm& dialog)> runDialog;
  };

  TclientsForm(TDatabaseProvider& provider, Hooks hooks, QWidget* parent = nullptr);
  ~TclientsForm() override;

  // "Добавить" without a list (the main menu "Клиенты" → "Добавить"): the
  // dialog "Новый клиент" (phone "+7", no sex), the duplicate question, the
  // new row. True when a client was added.
  static bool addClient(TDatabaseProvider& provider, const Hooks& hooks, QWidget* parent);

  // The context menu's items, on the selected row.
  void addClientClick();
  void editClientClick();
  void deleteClientClick();

  // kMsgClientSearch from the window's search task.
  void searchFinished(int64_t count);

  // The search task (null until the window is first shown).
  TSearchCompetitorTask* searchTask() const { return search_.get(); }
  QLineEdit* searchBox() const { return eSearch_; }
  QTableView* list() const { return lvClients_; }
  QMenu* contextMenu() const { return contextMenu_; }

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void searchTextEdited(const QString& text);
  void resetSearch();
  void headerClicked(int section);
  // All clients again, or the same search again.
  void refresh();
  // The selected list row, -1 when none.
  int selectedRow() const;
  // Field `column` (table order) of list row `row` in the current mode.
  std::string rowField(int row, int column);

  TDatabaseProvider& provider_;
  const Hooks hooks_;
  QLineEdit* eSearch_ = nullptr;
  QPushButton* sbReset_ = nullptr;
  QTableView* lvClients_ = nullptr;
  QMenu* contextMenu_ = nullptr;
  TClientsModel* model_ = nullptr;
  // Declared before search_: it receives the task's messages, so it goes
  // after the task has stopped.
  std::unique_ptr<TWindowMessageTarget> messages_;
  std::unique_ptr<TSearchCompetitorTask> search_;
};

}  // namespace zz
