#pragma once

#include <QPointer>
#include <QStyledItemDelegate>

#include <cstdint>
#include <functional>
#include <string>

#include "clients/TClientDropDown.h"

namespace zz {

class TSearchCompetitorTask;

// The in-place editor of a pilot's name: Enter keeps the typed text;
// Escape, or leaving the editor any other way, drops it.
//
// Given a client search task (setClientSearch), the editor also offers the
// matching clients while the operator types (TClientDropDown); Enter on an
// entry, or a click on one, ends the edit without the typed text and hands
// the client to `clientChosen` with the edited row. The owner routes the
// task's kMsgClientSearch to searchFinished(). UI thread only.
class TPilotEditDelegate : public QStyledItemDelegate {
 public:
  // (edited row, client id, "last first")
  using ClientChosen = std::function<void(int row, int32_t clientId, const std::string& name)>;

  explicit TPilotEditDelegate(QObject* parent = nullptr);

  // Turns the drop-down on for the editors opened from now on (`search`
  // must live until it is turned off again) or off (null; an open editor
  // loses its drop-down at once, so the task may go right after).
  void setClientSearch(TSearchCompetitorTask* search, ClientChosen clientChosen);

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override;

  // kMsgClientSearch from the search task: fills the open editor's
  // drop-down; nothing when no editor is open.
  void searchFinished(int64_t count);

  // The open editor's drop-down; null when none is open (or no search).
  TClientDropDown* dropDown() const { return dropDown_.data(); }

 protected:
  // Fills a new editor once; a repaint of the list (a start, a finish)
  // keeps what is being typed.
  void setEditorData(QWidget* editor, const QModelIndex& index) const override;
  bool eventFilter(QObject* editor, QEvent* event) override;

 private:
  // Ends the edit without the typed text and reports the client.
  void choose(QWidget* editor, int row, int32_t clientId, const std::string& name);

  TSearchCompetitorTask* search_ = nullptr;  // null: no drop-down
  ClientChosen clientChosen_;
  mutable QPointer<TClientDropDown> dropDown_;  // the open editor's
  mutable int editedRow_ = -1;
};

}  // namespace zz
