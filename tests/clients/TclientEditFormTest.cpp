#include "clients/TclientEditForm.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <string>
#include <vector>

#include "ClientsUi.h"

namespace zz::test {
namespace {

QString q(const char* utf8) { return QString::fromUtf8(utf8); }

class EditFormTest : public ::testing::Test {
 protected:
  QLineEdit* line(const char* name) { return form_.findChild<QLineEdit*>(name); }
  QComboBox* sex() { return form_.findChild<QComboBox*>("cbSex"); }
  QPushButton* save() { return form_.findChild<QPushButton*>("sbSave"); }

  // A complete, acceptable client typed as the operator would.
  void typeGoodClient() {
    typeText(line("eLastName"), q("Иванов"));
    typeText(line("eFirstName"), q("Пётр"));
    typeText(line("eMiddleName"), q("Сергеевич"));
    typeText(line("eCard"), "100234");
    line("eBirthDate")->setCursorPosition(0);
    typeText(line("eBirthDate"), "03022001");
    sex()->setCurrentIndex(1);
    line("ePhone")->setText("+7 (900) 123-45-67");
    line("eEmail")->setText("petr@example.ru");
  }

  TclientEditForm form_{TclientEditForm::Mode::kNew};
};

TEST_F(EditFormTest, CaptionsAndFocus) {
  EXPECT_EQ(q("Новый клиент"), form_.windowTitle());
  TclientEditForm edit(TclientEditForm::Mode::kEdit);
  EXPECT_EQ(q("Редактирование"), edit.windowTitle());
  EXPECT_EQ(q("Сохранить"), save()->text());
  EXPECT_EQ(q("Отмена"), form_.findChild<QPushButton*>("sbCancel")->text());
  EXPECT_EQ(-1, sex()->currentIndex());
  EXPECT_EQ(q("М"), sex()->itemText(0));
  EXPECT_EQ(q("Ж"), sex()->itemText(1));
  form_.show();
  line("ePhone")->setFocus();
  form_.hide();
  form_.show();
  EXPECT_EQ(line("eLastName"), form_.focusWidget());
}

TEST_F(EditFormTest, TypedFieldsAreSavedAsTyped) {
  form_.show();
  typeGoodClient();
  save()->click();
  EXPECT_EQ(QDialog::Accepted, form_.result());
  EXPECT_EQ(QString(), form_.refusal());
  const TClientFields f = form_.fields();
  EXPECT_EQ("Иванов", f.lastName);
  EXPECT_EQ("Пётр", f.firstName);
  EXPECT_EQ("Сергеевич", f.middleName);
  EXPECT_EQ("100234", f.clubCardNo);
  EXPECT_EQ("03.02.2001", f.birthDate);
  EXPECT_EQ(1, f.sex);
  EXPECT_EQ("+7 (900) 123-45-67", f.phone);
  EXPECT_EQ("petr@example.ru", f.email);
}

TEST_F(EditFormTest, FieldsRoundTripAndAnEmptyDateStaysEmpty) {
  TClientFields in;
  in.lastName = "О'Коннор";
  in.firstName = "Шон";
  in.clubCardNo = "77";
  in.sex = -1;
  in.phone = "+7";
  form_.setFields(in);
  const TClientFields out = form_.fields();
  EXPECT_EQ(in.lastName, out.lastName);
  EXPECT_EQ(in.firstName, out.firstName);
  EXPECT_EQ("", out.birthDate);
  EXPECT_EQ(-1, out.sex);
  EXPECT_EQ("+7", out.phone);
  EXPECT_TRUE(form_.trySave());
  in.birthDate = "29.02.2000";
  form_.setFields(in);
  EXPECT_EQ("29.02.2000", form_.fields().birthDate);
}

TEST_F(EditFormTest, BadInputIsRefusedInTheDialog) {
  struct Case {
    const char* field;
    const char* typed;
    const char* refusal;
  };
  const std::vector<Case> cases = {
      {"eCard", "12a4", TclientEditForm::kCardDigitsOnly},
      {"eCard", "12 34", TclientEditForm::kCardDigitsOnly},
      {"ePhone", "+7 900 abc", TclientEditForm::kBadPhone},
      {"ePhone", "7+900", TclientEditForm::kBadPhone},
      {"eBirthDate", "31022000", TclientEditForm::kNoSuchDate},
      {"eBirthDate", "29022001", TclientEditForm::kNoSuchDate},
      {"eBirthDate", "00012000", TclientEditForm::kNoSuchDate},
      {"eBirthDate", "01131990", TclientEditForm::kNoSuchDate},
      {"eBirthDate", "01011850", TclientEditForm::kNoSuchDate},
      {"eBirthDate", "01019999", TclientEditForm::kNoSuchDate},
      {"eBirthDate", "1203", TclientEditForm::kIncompleteDate},
      {"eEmail", "petr.example.ru", TclientEditForm::kBadEmail},
      {"eEmail", "a@b@c", TclientEditForm::kBadEmail},
      {"eEmail", "pe tr@example.ru", TclientEditForm::kBadEmail},
  };
  form_.show();
  for (const Case& c : cases) {
    form_.setFields(TClientFields{});
    typeGoodClient();
    QLineEdit* field = line(c.field);
    field->clear();
    field->setCursorPosition(0);
    typeText(field, q(c.typed));
    save()->click();
    EXPECT_EQ(q(c.refusal), form_.refusal()) << c.field << " " << c.typed;
    EXPECT_TRUE(form_.isVisible()) << c.typed;
    EXPECT_EQ(field, form_.focusWidget()) << c.typed;
  }
}

TEST_F(EditFormTest, NamesAreNeededAndMustFitTheDatabase) {
  form_.show();
  form_.setFields(TClientFields{});
  EXPECT_FALSE(form_.trySave());
  EXPECT_EQ(q(TclientEditForm::kNoName), form_.refusal());
  line("eFirstName")->setText(q("Пётр"));
  line("eLastName")->setText(q("Ωmega"));  // no such letter in the database's code page
  EXPECT_FALSE(form_.trySave());
  EXPECT_EQ(q(TclientEditForm::kBadCharacters).arg(q("Фамилия")), form_.refusal());
  line("eLastName")->clear();
  EXPECT_TRUE(form_.trySave());  // a first name alone will do
  EXPECT_EQ(QString(), form_.refusal());
}

TEST_F(EditFormTest, LongTextsAreCutToTheColumns) {
  line("eLastName")->setText(QString(300, QChar('a')));
  line("eCard")->setText(QString(40, QChar('1')));
  line("ePhone")->setText(QString(30, QChar('1')));
  const TClientFields f = form_.fields();
  EXPECT_EQ(255u, f.lastName.size());
  EXPECT_EQ(32u, f.clubCardNo.size());
  EXPECT_EQ(20u, f.phone.size());
}

TEST(BirthDateTextTest, StoredDatesAsTheFieldShowsThem) {
  struct Case {
    const char* stored;
    const char* shown;
  };
  const std::vector<Case> cases = {
      {"2001-02-03", "03.02.2001"}, {"1999-12-31", "31.12.1999"}, {"0000-00-00", ""},
      {"0000-05-06", ""},           {"", ""},                     {"garbage", ""},
      {"2001-02", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.shown, TclientEditForm::birthDateText(c.stored)) << c.stored;
}

}  // namespace
}  // namespace zz::test
