#pragma once

#include <QListWidget>
#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLineEdit;

namespace zz {

class TSearchCompetitorTask;

// The drop-down of matching clients under a name editor while the operator
// types. After every key release whose text is not one of the entries, the
// text goes to the search task; when its search finishes (the owner hands
// over kMsgClientSearch with searchFinished) the list shows the matches as
// "last first(card)", none at all when there are more than kMaxEntries.
// Up and Down move through the entries and put the entry's text into the
// editor; a click on an entry, or Enter on one, chooses that client.
//
// The list is a child of the editor's window, so it may reach below the
// editor's own view, and it never takes the focus: the editor keeps the
// keyboard. UI thread only; `editor` owns this object (it goes with it),
// and `search` must outlive it.
class TClientDropDown : public QObject {
 public:
  // More matches than this show an empty list.
  static constexpr int64_t kMaxEntries = 20;

  struct Choice {
    int32_t clientId = -1;
    std::string name;  // "last first", UTF-8
  };
  // Runs when the operator chose a client (a click, or Enter here).
  using Chosen = std::function<void(const Choice& choice)>;

  TClientDropDown(QLineEdit* editor, TSearchCompetitorTask& search, Chosen chosen);
  ~TClientDropDown() override;

  // kMsgClientSearch: `count` matches are ready in the task's result.
  void searchFinished(int64_t count);

  // The entry the arrows or the mouse made current; nothing when none.
  std::optional<Choice> currentChoice() const;

  int entryCount() const;
  QListWidget* list() const { return list_; }
  // Texts handed to the search task so far (for tests).
  int searchesAsked() const { return searchesAsked_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void placeList(int entries);
  void moveCurrent(int step);
  bool isEntryText(const QString& text) const;

  QLineEdit* const editor_;
  TSearchCompetitorTask& search_;
  const Chosen chosen_;
  QPointer<QListWidget> list_;  // child of the editor's window; deleted with this
  // What each entry stands for, read with the texts under one result lock,
  // so the client chosen is the one whose text was shown.
  std::vector<Choice> choices_;
  int searchesAsked_ = 0;
};

}  // namespace zz
