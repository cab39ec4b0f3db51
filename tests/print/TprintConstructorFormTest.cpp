#include <gtest/gtest.h>

#include <QApplication>
#include <QFileInfo>
#include <QListWidget>
#include <QAbstractButton>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTimer>

#include "common/ProgramFolder.h"
#include "print/TPrintConstructor.h"
#include "print/TPrintElement.h"
#include "print/TPrintText.h"
#include "print/TprintConstructorForm.h"
#include "support/TempDir.h"

namespace zz {
namespace {

// Presses `button` in the next message box that shows; counts the boxes.
void answerMessageBox(QMessageBox::StandardButton button, int* shown) {
  QTimer::singleShot(0, [button, shown] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) {
      answerMessageBox(button, shown);
      return;
    }
    ++*shown;
    QAbstractButton* answer = box->button(button);
    ASSERT_NE(answer, nullptr);
    answer->click();
  });
}

TEST(TPrintConstructorEditing, ElementsMayOverlapThePageEdgeButNeverLeaveIt) {
  struct Case {
    int32_t x, y, w, h, du, dv;
    bool moves;
  } cases[] = {
      {29000, 100, 1000, 1000, 500, 0, true},     // overlaps the right edge
      {29000, 100, 1000, 1000, 1000, 0, false},   // would start beyond the page
      {-400, 100, 500, 1000, -50, 0, true},
      {-400, 100, 500, 1000, -200, 0, false},     // its right edge left of 0
      {100, 20900, 1000, 1000, 0, 100, true},     // its top on the page's bottom edge
      {100, 20900, 1000, 1000, 0, 200, false},    // below the page
      {100, -900, 1000, 1000, 0, -50, true},
      {100, -900, 1000, 1000, 0, -200, false},
  };
  for (const Case& c : cases) {
    TPrintConstructor page;  // landscape, 29700 × 21000
    TPrintElement* e = page.addElement("printText");
    e->x = c.x, e->y = c.y, e->width = c.w, e->height = c.h;
    EXPECT_EQ(page.dragElement(e, 0, c.du, c.dv), c.moves) << c.x << "," << c.y << " by " << c.du << "," << c.dv;
    EXPECT_EQ(e->x, c.moves ? c.x + c.du : c.x);
    EXPECT_EQ(e->y, c.moves ? c.y + c.dv : c.y);
  }
  TPrintConstructor page;
  TPrintElement* e = page.addElement("printText");
  EXPECT_TRUE(page.dragElement(e, TPrintConstructor::kRight | TPrintConstructor::kBottom, 700, -950));
  EXPECT_EQ(e->width, 5700);
  EXPECT_EQ(e->height, 100);  // never below 100
}

TEST(TPrintConstructorEditing, AClickSelectsTheTopmostElementAndADragMovesIt) {
  TPrintConstructor page;
  page.resize(1000 + 64, 707 + 64);
  page.show();
  page.repaint();
  TPrintElement* under = page.addElement("printText");
  TPrintElement* over = page.addElement("printText");
  under->x = over->x = 10000;
  under->y = over->y = 10000;
  page.repaint();
  auto pixelOf = [&](int32_t u, int32_t v) {
    // pageAt is the inverse of the painting's transform.
    for (int px = 0; px < page.width(); ++px) {
      if (page.pageAt(QPoint(px, 0)).x() >= u) {
        for (int py = 0; py < page.height(); ++py) {
          if (page.pageAt(QPoint(px, py)).y() >= v) return QPointF(px, py);
        }
      }
    }
    return QPointF();
  };
  const QPointF from = pixelOf(12000, 10500);
  const QPointF to = pixelOf(14000, 11500);
  QMouseEvent press(QEvent::MouseButtonPress, from, page.mapToGlobal(from), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&page, &press);
  EXPECT_EQ(page.selectedElement(), over);
  QMouseEvent move(QEvent::MouseMove, to, page.mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&page, &move);
  QMouseEvent release(QEvent::MouseButtonRelease, to, page.mapToGlobal(to), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(&page, &release);
  EXPECT_NEAR(over->x, 12000, 60);
  EXPECT_NEAR(over->y, 11000, 60);
  EXPECT_EQ(under->x, 10000);
  EXPECT_TRUE(page.modified);
}

TEST(TprintConstructorForm, SavesUnderSafeNamesAndAsksBeforeOverwriting) {
  test::TempDir dir;
  const std::string previous = programFolder();
  setProgramFolder(dir.path());
  {
    TprintConstructorForm form;
    EXPECT_EQ(form.templateName(), "default");
    int boxes = 0;
    for (const char* bad : {"../evil", "a/b", "", "x.y"}) {
      answerMessageBox(QMessageBox::Ok, &boxes);
      EXPECT_EQ(form.saveAs(bad), -1) << bad;
    }
    EXPECT_EQ(boxes, 4);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(dir.path() + "/../evil.ini")));

    static_cast<TPrintText*>(form.printTemplate().addElement("printText"))->text = "первый";
    EXPECT_EQ(form.saveAs("club"), 0);  // a new file: no question
    EXPECT_EQ(form.templateName(), "club");
    auto* list = form.findChild<QListWidget*>("lbTemplates");
    EXPECT_EQ(list->findItems("club", Qt::MatchExactly).size(), 1);

    static_cast<TPrintText*>(form.printTemplate().addElement("printText"))->text = "второй";
    boxes = 0;
    answerMessageBox(QMessageBox::No, &boxes);
    EXPECT_EQ(form.saveAs("club"), -1);
    EXPECT_EQ(boxes, 1);
    TPrintConstructor check;
    ASSERT_EQ(check.loadFromFile(dir.file("print_club.ini")), 0);
    EXPECT_EQ(check.elements().size(), 5u);

    answerMessageBox(QMessageBox::Yes, &boxes);
    EXPECT_EQ(form.saveAs("club"), 0);
    ASSERT_EQ(check.loadFromFile(dir.file("print_club.ini")), 0);
    EXPECT_EQ(check.elements().size(), 6u);

    form.chooseTemplate("default");
    EXPECT_EQ(form.printTemplate().elements().size(), 4u);
    form.chooseTemplate("club");
    EXPECT_EQ(form.printTemplate().elements().size(), 6u);
    EXPECT_FALSE(form.printTemplate().modified);
  }
  setProgramFolder(previous);
}

}  // namespace
}  // namespace zz
