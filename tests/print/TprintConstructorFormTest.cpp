#include <gtest/gtest.h>

#include <QApplication>
#include <QFileInfo>
#include <QListWidget>
#include <QAbstractButton>
#include <QMessageBox>
#include <QMouseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <functional>
#include <vector>

#include "common/ProgramFolder.h"
#include "print/TPrintConstructor.h"
#include "PrintTestSupport.h"
#include "print/TPrintElement.h"
#include "print/TPrintHeader.h"
#include "print/TPrintRaceCompetitors.h"
#include "print/TPrintRaceResults.h"
#include "print/TPrintRunResults.h"
#include "print/TPrintTopResults.h"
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

// Runs `fill` on each of the next modal dialogs in turn, as the operator
// would type into them; counts the dialogs that came.
void answerDialogs(std::vector<std::function<void(QWidget*)>> fills, int* shown) {
  if (fills.empty()) return;
  QTimer::singleShot(0, [fills = std::move(fills), shown]() mutable {
    QWidget* dialog = QApplication::activeModalWidget();
    if (dialog == nullptr || qobject_cast<QMessageBox*>(dialog) != nullptr) {
      answerDialogs(std::move(fills), shown);
      return;
    }
    ++*shown;
    auto fill = fills.front();
    fills.erase(fills.begin());
    fill(dialog);
    answerDialogs(std::move(fills), shown);
  });
}

// An input box answered with `text` (OK) or cancelled.
std::function<void(QWidget*)> typeInto(const QString& text, bool ok = true) {
  return [text, ok](QWidget* widget) {
    auto* input = qobject_cast<QInputDialog*>(widget);
    ASSERT_NE(input, nullptr);
    input->setTextValue(text);
    ok ? input->accept() : input->reject();
  };
}

// A form dialog: its line edits get `lines` in order, its text box `body`.
std::function<void(QWidget*)> fillForm(std::vector<QString> lines, const QString& body, bool ok = true) {
  return [lines, body, ok](QWidget* widget) {
    const QList<QLineEdit*> edits = widget->findChildren<QLineEdit*>();
    ASSERT_EQ(static_cast<size_t>(edits.size()), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) edits[static_cast<qsizetype>(i)]->setText(lines[i]);
    if (auto* text = widget->findChild<QPlainTextEdit*>()) text->setPlainText(body);
    auto* dialog = qobject_cast<QDialog*>(widget);
    ASSERT_NE(dialog, nullptr);
    ok ? dialog->accept() : dialog->reject();
  };
}

// The designer's property dialogs: what the operator types reaches the
// element, numbers that make no sense and Cancel leave it as it was.
TEST(TprintConstructorForm, PropertyDialogsChangeOnlyWhatWasAcceptedAndSensible) {
  test::TempDir dir;
  const std::string previous = programFolder();
  setProgramFolder(dir.path());
  {
    TprintConstructorForm form;
    TPrintConstructor& page = form.printTemplate();
    auto* top = page.topResults();
    auto* run = page.runResults();
    ASSERT_NE(top, nullptr);
    ASSERT_NE(run, nullptr);
    TPrintHeader* header = nullptr;
    for (const auto& element : page.elements()) {
      if (auto* h = dynamic_cast<TPrintHeader*>(element.get())) header = h;
    }
    ASSERT_NE(header, nullptr);
    auto* text = static_cast<TPrintText*>(page.addElement("printText"));
    auto* list = static_cast<TPrintRaceCompetitors*>(page.addElement("printRaceCompetitors"));
    auto* table = static_cast<TPrintRaceResults*>(page.addElement("printRaceResults"));
    ASSERT_TRUE(text && list && table);

    struct Case {
      const char* what;
      TPrintElement* element;
      std::vector<std::function<void(QWidget*)>> answers;
      std::function<bool()> expected;
    };
    const std::vector<Case> cases = {
        {"top count", top, {typeInto("12")}, [&] { return top->topCount == 12; }},
        {"top count 0", top, {typeInto("0")}, [&] { return top->topCount == 12; }},
        {"top count text", top, {typeInto("много")}, [&] { return top->topCount == 12; }},
        {"top count cancelled", top, {typeInto("7", false)}, [&] { return top->topCount == 12; }},
        {"run columns and laps", run, {typeInto("6"), typeInto("40")},
         [&] { return run->colCount == 6 && run->lapsPerPage == 40; }},
        {"run laps refused", run, {typeInto("8"), typeInto("-3")},
         [&] { return run->colCount == 8 && run->lapsPerPage == 40; }},
        {"header texts", header, {fillForm({"Картинг «Трасса»", "тел. 123", "Итоги"}, QString())},
         [&] {
           return header->leftText == "Картинг «Трасса»" && header->rightText == "тел. 123" &&
                  header->centerText == "Итоги" && page.updatedFromDB == 1;
         }},
        {"header cancelled", header, {fillForm({"x", "y", "z"}, QString(), false)},
         [&] { return header->leftText == "Картинг «Трасса»"; }},
        {"text and size", text, {fillForm({"14"}, "Первая строка\nвторая")},
         [&] { return text->text == "Первая строка\nвторая" && text->fontSize == 1400; }},
        {"text with a size out of range", text, {fillForm({"5000"}, "Другой")},
         [&] { return text->text == "Другой" && text->fontSize == 1400; }},
        {"list rows", list, {typeInto("35")}, [&] { return list->rowsPerPage == 35; }},
        {"table rows", table, {typeInto("15")}, [&] { return table->rowsPerPage == 15; }},
    };
    for (const Case& c : cases) {
      int shown = 0;
      answerDialogs(c.answers, &shown);
      emit page.propertiesRequested(c.element);
      EXPECT_EQ(shown, static_cast<int>(c.answers.size())) << c.what;
      EXPECT_TRUE(c.expected()) << c.what;
    }
    // What was accepted is what the template file keeps.
    ASSERT_EQ(form.saveAs("props"), 0);
    TPrintConstructor check;
    ASSERT_EQ(check.loadFromFile(dir.file("print_props.ini")), 0);
    ASSERT_NE(check.topResults(), nullptr);
    EXPECT_EQ(check.topResults()->topCount, 12);
    EXPECT_EQ(check.runResults()->lapsPerPage, 40);
    EXPECT_EQ(check.updatedFromDB, 1);
  }
  setProgramFolder(previous);
}

// The test print writes the sample session into the PDF the operator names:
// 32 laps on 25-lap pages are two pages, each with the sample drivers.
TEST(TprintConstructorForm, TestPrintWritesTheSampleSessionToTheChosenPdf) {
  test::TempDir dir;
  const std::string previous = programFolder();
  setProgramFolder(dir.path());
  {
    TprintConstructorForm form;
    const QString pdf = QString::fromStdString(dir.file("sample.pdf"));
    int shown = 0;
    answerDialogs({[pdf](QWidget* widget) {
                    auto* files = qobject_cast<QFileDialog*>(widget);
                    ASSERT_NE(files, nullptr);
                    files->selectFile(pdf);
                    static_cast<QDialog*>(files)->accept();  // QFileDialog::accept checks the name
                  }},
                  &shown);
    auto* print = form.findChild<QPushButton*>("sbPrint");
    ASSERT_NE(print, nullptr);
    print->click();
    EXPECT_EQ(shown, 1);
    const std::vector<std::string> pages = test::pdfPages(pdf.toStdString());
    ASSERT_EQ(pages.size(), 2u);
    for (const std::string& text : pages) EXPECT_NE(text.find("Имя и Фамилия"), std::string::npos);
  }
  setProgramFolder(previous);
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
