#include "clients/TClientDropDown.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "ClientsTestDatabase.h"
#include "ClientsUi.h"
#include "clients/TSearchCompetitorTask.h"
#include "clients/TWindowMessageTarget.h"
#include "common/Messages.h"
#include "storage/SqlQuote.h"

namespace zz::test {
namespace {

// A window with one name editor, its drop-down and the search task whose
// messages the window hands to the drop-down, as the main window does.
class DropDownTest : public ClientsDatabaseTest {
 protected:
  void SetUp() override {
    ClientsDatabaseTest::SetUp();
    window_ = std::make_unique<QWidget>();
    window_->resize(400, 700);
    auto* layout = new QVBoxLayout(window_.get());
    editor_ = new QLineEdit(window_.get());
    layout->addWidget(editor_);
    layout->addStretch();
    messages_ = std::make_unique<TWindowMessageTarget>([this](uint32_t message, uintptr_t wParam, intptr_t) {
      if (message == kMsgClientSearch && dropDown_ != nullptr) {
        ++messagesSeen_;
        lastCount_ = static_cast<int64_t>(wParam);
        dropDown_->searchFinished(static_cast<int64_t>(wParam));
      }
    });
    search_ = std::make_unique<TSearchCompetitorTask>(provider().settings(), messages_.get());
    search_->start();
    dropDown_ = new TClientDropDown(editor_, *search_, [this](const TClientDropDown::Choice& choice) {
      chosen_.push_back(choice);
    });
    window_->show();
    editor_->setFocus();
  }
  void TearDown() override {
    search_.reset();
    window_.reset();
  }

  // Types `text` and waits for the search that finds `matches` clients.
  // An earlier prefix with as many matches found the same clients: the
  // prefix search only narrows.
  void typeAndWait(const char* text, int64_t matches) {
    typeText(editor_, QString::fromUtf8(text));
    EXPECT_TRUE(waitServingEvents([&] { return lastCount_ == matches; })) << text << ": " << lastCount_;
  }
  std::vector<std::string> entries() {
    std::vector<std::string> texts;
    for (int i = 0; i < dropDown_->list()->count(); ++i) texts.push_back(dropDown_->list()->item(i)->text().toStdString());
    return texts;
  }
  int lineHeight() { return QFontMetrics(dropDown_->list()->font()).height(); }
  static void insertMany(const char* lastNamePrefix, int count) {
    std::string values;
    for (int i = 0; i < count; ++i) {
      if (!values.empty()) values += ",";
      values += "(" + sqlText("Имя") + "," + sqlText(lastNamePrefix + std::to_string(10 + i)) + ",'" +
                std::to_string(i) + "')";
    }
    ClientsTestDatabase::exec("INSERT INTO clients (first_name,last_name,club_card_no) VALUES " + values);
  }

  std::unique_ptr<QWidget> window_;
  QLineEdit* editor_ = nullptr;
  std::unique_ptr<TWindowMessageTarget> messages_;
  std::unique_ptr<TSearchCompetitorTask> search_;
  TClientDropDown* dropDown_ = nullptr;  // owned by the editor
  int messagesSeen_ = 0;
  int64_t lastCount_ = -1;
  std::vector<TClientDropDown::Choice> chosen_;
};

TEST_F(DropDownTest, TypingShowsTheMatchesUnderTheEditor) {
  ClientsTestDatabase::insertClient("Иванов", "Пётр", "100");
  ClientsTestDatabase::insertClient("Иванова", "Анна", "200");
  ClientsTestDatabase::insertClient("Петров", "Иван", "300");
  typeAndWait("Иван", 2);
  EXPECT_EQ((std::vector<std::string>{"Иванов Пётр(100)", "Иванова Анна(200)"}), entries());
  QListWidget* list = dropDown_->list();
  EXPECT_TRUE(list->isVisible());
  EXPECT_EQ(lineHeight() * 4, list->height());
  EXPECT_EQ(editor_->mapTo(window_.get(), QPoint(0, editor_->height())), list->pos());
  EXPECT_EQ(Qt::NoFocus, list->focusPolicy());
  EXPECT_EQ(editor_, window_->focusWidget());
  EXPECT_FALSE(dropDown_->currentChoice());  // typing chooses nothing
  typeAndWait("ов ", 1);
  EXPECT_EQ((std::vector<std::string>{"Иванов Пётр(100)"}), entries());
  EXPECT_EQ(lineHeight() * 3, list->height());
  typeAndWait("x", 0);
  EXPECT_TRUE(entries().empty());
  EXPECT_EQ(lineHeight() + 4, list->height());
}

TEST_F(DropDownTest, MoreThanTwentyMatchesShowNone) {
  insertMany("Смирнов", 21);
  insertMany("Соколов", 20);
  typeAndWait("Смирнов", 21);
  EXPECT_TRUE(entries().empty());
  EXPECT_EQ(lineHeight() + 4, dropDown_->list()->height());
  editor_->clear();
  typeAndWait("Соколов", 20);
  EXPECT_EQ(20u, entries().size());
  EXPECT_EQ("Соколов10 Имя(0)", entries().front());
  EXPECT_EQ(lineHeight() * 22, dropDown_->list()->height());
}

TEST_F(DropDownTest, ArrowsPickAnEntryWithoutSearchingAndEnterChoosesIt) {
  const int32_t ivanov = ClientsTestDatabase::insertClient("Иванов", "Пётр", "100");
  const int32_t ivanova = ClientsTestDatabase::insertClient("Иванова", "Анна", "200");
  typeAndWait("Ив", 2);
  const int asked = dropDown_->searchesAsked();
  pressKey(editor_, Qt::Key_Down);
  EXPECT_EQ(QString::fromUtf8("Иванов Пётр(100)"), editor_->text());
  pressKey(editor_, Qt::Key_Down);
  pressKey(editor_, Qt::Key_Down);  // stays on the last entry
  EXPECT_EQ(QString::fromUtf8("Иванова Анна(200)"), editor_->text());
  pressKey(editor_, Qt::Key_Up);
  EXPECT_EQ(QString::fromUtf8("Иванов Пётр(100)"), editor_->text());
  // The arrows' key releases left texts that are entries: no search.
  EXPECT_EQ(asked, dropDown_->searchesAsked());
  EXPECT_TRUE(chosen_.empty());  // the arrows choose nothing yet
  pressKey(editor_, Qt::Key_Return);
  ASSERT_EQ(1u, chosen_.size());
  EXPECT_EQ(ivanov, chosen_[0].clientId);
  EXPECT_EQ("Иванов Пётр", chosen_[0].name);
  (void)ivanova;
}

TEST_F(DropDownTest, AClickOnAnEntryChoosesIt) {
  ClientsTestDatabase::insertClient("Иванов", "Пётр", "100");
  const int32_t ivanova = ClientsTestDatabase::insertClient("Иванова", "Анна", "200");
  typeAndWait("Ив", 2);
  QListWidget* list = dropDown_->list();
  const QPoint at = list->visualItemRect(list->item(1)).center();
  QMouseEvent press(QEvent::MouseButtonPress, at, list->viewport()->mapToGlobal(at), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(list->viewport(), &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, list->viewport()->mapToGlobal(at), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(list->viewport(), &release);
  ASSERT_EQ(1u, chosen_.size());
  EXPECT_EQ(ivanova, chosen_[0].clientId);
  EXPECT_EQ("Иванова Анна", chosen_[0].name);
}

// Enter without a chosen entry is not the drop-down's: the editor's owner
// keeps the typed name.
TEST_F(DropDownTest, EnterWithoutAnEntryIsLeftToTheEditor) {
  ClientsTestDatabase::insertClient("Иванов", "Пётр", "100");
  typeAndWait("Ив", 1);
  pressKey(editor_, Qt::Key_Return);
  EXPECT_TRUE(chosen_.empty());
}

// The rows shown are the ones chosen, even when a later search has
// replaced the task's result meanwhile.
TEST_F(DropDownTest, TheChosenClientIsTheOneShown) {
  const int32_t ivanov = ClientsTestDatabase::insertClient("Иванов", "Пётр", "100");
  ClientsTestDatabase::insertClient("Петров", "Иван", "300");
  typeAndWait("Ив", 1);
  pressKey(editor_, Qt::Key_Down);
  search_->setSearchText("Петров");
  ASSERT_TRUE(waitUntil([&] { return search_->matchName(0) == "Петров Иван"; }));
  pressKey(editor_, Qt::Key_Return);
  ASSERT_EQ(1u, chosen_.size());
  EXPECT_EQ(ivanov, chosen_[0].clientId);
}

}  // namespace
}  // namespace zz::test
