#include "app/TPilotEditDelegate.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QTableView>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "app/TPreparationModel.h"
#include "clients/ClientsUi.h"
#include "clients/TClientDropDown.h"
#include "clients/TSearchCompetitorTask.h"
#include "clients/TWindowMessageTarget.h"
#include "common/Messages.h"
#include "control/TPreparationList.h"

namespace zz::test {
namespace {

// The next session's list with the pilot editor and its client search,
// wired as the main window wires them.
class PilotEditDelegateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AppTestHome::reset();
    AppTestHome::createDatabase();
    ASSERT_EQ(0, AppTestHome::execute("INSERT INTO clients (id,first_name,last_name,club_card_no) VALUES "
                                      "(7,'Пётр','Иванов','100'),(8,'Анна','Иванова','200'),"
                                      "(9,'Иван','Петров','300')"));
    list_.fill({TKart{1, 11, "Sodi", 101, 0.f}, TKart{2, 12, "Sodi", 102, 0.f}, TKart{3, 13, "Birel", 103, 0.f}});
    messages_ = std::make_unique<TWindowMessageTarget>([this](uint32_t message, uintptr_t wParam, intptr_t) {
      if (message == kMsgClientSearch) {
        lastCount_ = static_cast<int64_t>(wParam);
        delegate_->searchFinished(lastCount_);
      }
    });
    search_ = std::make_unique<TSearchCompetitorTask>(TDbSettings{}, messages_.get());
    search_->start();
    view_ = std::make_unique<QTableView>();
    model_ = new TPreparationModel(
        list_, [this](int row, const std::string& name) { list_.setTypedPilot(row, name); }, view_.get());
    view_->setModel(model_);
    delegate_ = new TPilotEditDelegate(view_.get());
    delegate_->setClientSearch(search_.get(), [this](int row, int32_t clientId, const std::string& name) {
      list_.chooseClient(row, clientId, name);
      model_->reload();
    });
    view_->setItemDelegate(delegate_);
    view_->resize(500, 400);
    view_->show();
    QApplication::setActiveWindow(view_.get());
  }
  void TearDown() override {
    delegate_->setClientSearch(nullptr, {});
    search_.reset();
    view_.reset();
  }

  // Opens the pilot editor of `row`, types `text` and waits for the
  // drop-down of `matches` clients.
  QLineEdit* typeInto(int row, const char* text, int64_t matches) {
    // Editors of earlier edits are gone first, so the one found is this one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const QModelIndex index = model_->index(row, TPreparationModel::kPilot);
    view_->setCurrentIndex(index);
    view_->edit(index);
    auto* editor = view_->findChild<QLineEdit*>();
    EXPECT_NE(nullptr, editor);
    if (editor == nullptr) return nullptr;
    editor->setFocus();
    lastCount_ = -1;
    // Cyrillic keys: QTest knows only ASCII ones.
    typeText(editor, QString::fromUtf8(text));
    EXPECT_TRUE(waitFor([&] { return lastCount_ == matches; })) << text;
    return editor;
  }
  // The view hides an editor as soon as the edit ends.
  bool editing() {
    for (const QLineEdit* editor : view_->findChildren<QLineEdit*>()) {
      if (editor->isVisible()) return true;
    }
    return false;
  }

  TPreparationList list_;
  std::unique_ptr<TWindowMessageTarget> messages_;
  std::unique_ptr<TSearchCompetitorTask> search_;
  std::unique_ptr<QTableView> view_;
  TPreparationModel* model_ = nullptr;
  TPilotEditDelegate* delegate_ = nullptr;
  int64_t lastCount_ = -1;
};

TEST_F(PilotEditDelegateTest, ChoosingTheSameClientForASecondRowEmptiesTheFirst) {
  QLineEdit* editor = typeInto(0, "Иванов", 2);
  ASSERT_NE(nullptr, editor);
  ASSERT_NE(nullptr, delegate_->dropDown());
  EXPECT_EQ(2, delegate_->dropDown()->entryCount());
  QTest::keyClick(editor, Qt::Key_Down);
  QTest::keyClick(editor, Qt::Key_Return);
  EXPECT_TRUE(waitFor([this] { return !editing(); }));
  EXPECT_EQ("Иванов Пётр", list_.at(0)->pilotName);
  EXPECT_EQ(7, list_.at(0)->clientId);
  EXPECT_EQ(0, list_.at(0)->competitorId);

  editor = typeInto(1, "Ив", 2);
  ASSERT_NE(nullptr, editor);
  QTest::keyClick(editor, Qt::Key_Down);
  QTest::keyClick(editor, Qt::Key_Return);
  EXPECT_TRUE(waitFor([this] { return !editing(); }));
  EXPECT_EQ("Иванов Пётр", list_.at(1)->pilotName);
  EXPECT_EQ(7, list_.at(1)->clientId);
  EXPECT_EQ("", list_.at(0)->pilotName);
  EXPECT_EQ(-1, list_.at(0)->clientId);
  EXPECT_EQ(QString::fromUtf8("Иванов Пётр"), model_->data(model_->index(1, TPreparationModel::kPilot), Qt::DisplayRole));
}

TEST_F(PilotEditDelegateTest, AClickChoosesAndEnterWithoutAnEntryKeepsTheTypedName) {
  QLineEdit* editor = typeInto(2, "Пет", 1);
  ASSERT_NE(nullptr, editor);
  QListWidget* entries = delegate_->dropDown()->list();
  ASSERT_EQ(1, entries->count());
  EXPECT_TRUE(entries->isVisible());
  QTest::mouseClick(entries->viewport(), Qt::LeftButton, Qt::NoModifier,
                    entries->visualItemRect(entries->item(0)).center());
  EXPECT_TRUE(waitFor([this] { return !editing(); }));
  EXPECT_EQ("Петров Иван", list_.at(2)->pilotName);
  EXPECT_EQ(9, list_.at(2)->clientId);

  editor = typeInto(0, "Незнакомец", 0);
  ASSERT_NE(nullptr, editor);
  EXPECT_EQ(0, delegate_->dropDown()->entryCount());
  QTest::keyClick(editor, Qt::Key_Return);
  EXPECT_TRUE(waitFor([this] { return !editing(); }));
  EXPECT_EQ("Незнакомец", list_.at(0)->pilotName);
  EXPECT_EQ(-1, list_.at(0)->clientId);
}

TEST_F(PilotEditDelegateTest, EscapeCancelsTheEdit) {
  QLineEdit* editor = typeInto(0, "Ив", 2);
  ASSERT_NE(nullptr, editor);
  QTest::keyClick(editor, Qt::Key_Down);
  QTest::keyClick(editor, Qt::Key_Escape);
  EXPECT_TRUE(waitFor([this] { return !editing(); }));
  EXPECT_EQ("", list_.at(0)->pilotName);
  EXPECT_EQ(-1, list_.at(0)->clientId);
  // The drop-down goes with the editor.
  EXPECT_TRUE(waitFor([this] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return delegate_->dropDown() == nullptr && view_->findChild<QListWidget*>("lbClientMatches") == nullptr;
  }));
}

// At shutdown the task goes before the list: an editor left open loses its
// drop-down first, and typing on searches nothing.
TEST_F(PilotEditDelegateTest, TurningTheSearchOffDropsTheOpenDropDown) {
  QLineEdit* editor = typeInto(0, "Ив", 2);
  ASSERT_NE(nullptr, editor);
  delegate_->setClientSearch(nullptr, {});
  EXPECT_EQ(nullptr, delegate_->dropDown());
  EXPECT_EQ(nullptr, view_->findChild<QListWidget*>("lbClientMatches"));
  search_.reset();
  typeText(editor, "x");
  QTest::keyClick(editor, Qt::Key_Return);
  EXPECT_TRUE(waitFor([this] { return !editing(); }));
  EXPECT_EQ("Ивx", list_.at(0)->pilotName);
  EXPECT_EQ(-1, list_.at(0)->clientId);
}

}  // namespace
}  // namespace zz::test
