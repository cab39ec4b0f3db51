#include "clients/TclientsForm.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableView>

#include <string>
#include <vector>

#include "ClientsTestDatabase.h"
#include "ClientsUi.h"
#include "clients/TClientsModel.h"
#include "clients/TSearchCompetitorTask.h"
#include "clients/TclientEditForm.h"

namespace zz::test {
namespace {

QString q(const char* utf8) { return QString::fromUtf8(utf8); }

// The window with the operator's answers scripted: the password, the
// questions and what is typed into the edit dialog.
class ClientsFormTest : public ClientsDatabaseTest {
 protected:
  void SetUp() override {
    ClientsDatabaseTest::SetUp();
    hooks_.askAdminPassword = [this] {
      ++passwordAsked_;
      return passwordOk_;
    };
    hooks_.askYesNo = [this](const QString& text) {
      questions_.push_back(text.toStdString());
      return answerYes_;
    };
    hooks_.showError = [this](const QString& text) { errors_.push_back(text.toStdString()); };
    hooks_.runDialog = [this](TclientEditForm& dialog) {
      ++dialogs_;
      dialogTitle_ = dialog.windowTitle().toStdString();
      shown_ = dialog.fields();
      if (!typeInDialog_) return false;
      typeInDialog_(dialog);
      // The operator gives up when the dialog refuses.
      return dialog.trySave();
    };
  }
  void TearDown() override { form_.reset(); }

  void open() {
    form_ = std::make_unique<TclientsForm>(provider(), hooks_);
    form_->show();
    ASSERT_TRUE(waitUntil([this] { return form_->searchTask() && form_->searchTask()->connected(); }));
  }

  TClientsModel* model() { return static_cast<TClientsModel*>(form_->list()->model()); }
  int rows() { return model()->rowCount(); }
  std::vector<std::string> row(int r) {
    std::vector<std::string> cells;
    for (int c = 0; c < TClientsModel::kColumnCount; ++c) cells.push_back(model()->cell(r, c));
    return cells;
  }
  std::vector<std::string> column(int c) {
    std::vector<std::string> cells;
    for (int r = 0; r < rows(); ++r) cells.push_back(model()->cell(r, c));
    return cells;
  }
  // Types into the search box and waits for the list to show the search.
  void searchFor(const char* text, int expectedRows) {
    form_->searchBox()->clear();
    const size_t before = searchesBefore();
    typeText(form_->searchBox(), q(text));
    EXPECT_TRUE(waitServingEvents([&] {
      return model()->searchMode() && form_->searchTask()->searchesRun() > before && rows() == expectedRows;
    })) << text << ": " << rows() << " rows";
  }
  size_t searchesBefore() { return form_->searchTask()->searchesRun(); }
  void select(int r) {
    form_->list()->selectionModel()->select(model()->index(r, 0),
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  // The dialog's fields, as the operator types them.
  static void fill(TclientEditForm& dialog, const char* name, const char* value) {
    dialog.findChild<QLineEdit*>(name)->setText(q(value));
  }

  TclientsForm::Hooks hooks_;
  std::unique_ptr<TclientsForm> form_;
  bool passwordOk_ = true;
  int passwordAsked_ = 0;
  bool answerYes_ = false;
  std::vector<std::string> questions_;
  std::vector<std::string> errors_;
  int dialogs_ = 0;
  std::string dialogTitle_;
  TClientFields shown_;
  std::function<void(TclientEditForm&)> typeInDialog_;
};

TEST_F(ClientsFormTest, BothModesShowTheSameColumnsAndFormats) {
  ClientsTestDatabase::insertClient("Иванов", "Пётр", "100234", "Сергеевич", "+79001234567", "", 61234,
                                    "2024-05-06");
  ClientsTestDatabase::insertClient("Борисова", "Анна", "7", "", "", "", 0, "2023-11-30");
  open();
  EXPECT_EQ(q("Клиенты"), form_->windowTitle());
  const std::vector<std::string> headers = {"#", "ФИО", "Номер карты", "Телефон", "Дата регистрации", "Лучшее время"};
  for (int c = 0; c < TClientsModel::kColumnCount; ++c) {
    EXPECT_EQ(headers[static_cast<size_t>(c)], model()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString().toStdString());
  }
  ASSERT_EQ(2, rows());
  EXPECT_FALSE(model()->searchMode());
  // Sorted by full name until a header is clicked.
  EXPECT_EQ((std::vector<std::string>{"1", "Борисова Анна", "7", "", "30.11.2023", ""}), row(0));
  const std::vector<std::string> ivanov = {"2", "Иванов Пётр Сергеевич", "100234", "+79001234567", "06.05.2024",
                                           "1:01.23"};
  EXPECT_EQ(ivanov, row(1));
  searchFor("Ив", 1);
  std::vector<std::string> found = ivanov;
  found[0] = "1";  // the row number in the list shown
  EXPECT_EQ(found, row(0));
  EXPECT_EQ("", model()->cell(1, 1));
}

TEST_F(ClientsFormTest, EscapeAndResetShowEveryClientAgain) {
  ClientsTestDatabase::insertClient("Иванов", "Пётр", "1");
  ClientsTestDatabase::insertClient("Петров", "Иван", "2");
  ClientsTestDatabase::insertClient("Сидоров", "Олег", "3");
  open();
  ASSERT_EQ(3, rows());
  EXPECT_EQ(form_->searchBox(), form_->focusWidget());
  searchFor("Пет", 1);
  pressKey(form_->searchBox(), Qt::Key_Escape);
  EXPECT_EQ(QString(), form_->searchBox()->text());
  EXPECT_FALSE(model()->searchMode());
  EXPECT_EQ(3, rows());
  searchFor("С", 1);
  form_->findChild<QPushButton*>("sbReset")->click();
  EXPECT_EQ(QString(), form_->searchBox()->text());
  EXPECT_EQ(3, rows());
  // Deleting the text by hand lists everyone again too.
  searchFor("Ив", 1);
  form_->searchBox()->selectAll();
  pressKey(form_->searchBox(), Qt::Key_Backspace);
  EXPECT_FALSE(model()->searchMode());
  EXPECT_EQ(3, rows());
  // A search that ends after the box was emptied is not shown.
  form_->searchFinished(1);
  EXPECT_FALSE(model()->searchMode());
}

TEST_F(ClientsFormTest, HeadersSortTheRegister) {
  ClientsTestDatabase::insertClient("Бабин", "Б", "30", "", "+72", "", 62000, "2024-01-03");
  ClientsTestDatabase::insertClient("Абрамов", "А", "10", "", "+73", "", 0, "2024-01-01");
  ClientsTestDatabase::insertClient("Волков", "В", "20", "", "+71", "", 59000, "2024-01-02");
  open();
  EXPECT_EQ((std::vector<std::string>{"Абрамов А", "Бабин Б", "Волков В"}), column(TClientsModel::kFullName));
  QHeaderView* header = form_->list()->horizontalHeader();
  struct Case {
    int section;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {TClientsModel::kCard, {"Абрамов А", "Волков В", "Бабин Б"}},
      {TClientsModel::kCard, {"Бабин Б", "Волков В", "Абрамов А"}},  // again: reversed
      {TClientsModel::kPhone, {"Волков В", "Бабин Б", "Абрамов А"}},
      {TClientsModel::kRegistered, {"Абрамов А", "Волков В", "Бабин Б"}},
      {TClientsModel::kBestLap, {"Волков В", "Бабин Б", "Абрамов А"}},  // fastest first, none last
      {TClientsModel::kFullName, {"Абрамов А", "Бабин Б", "Волков В"}},
      {TClientsModel::kNumber, {"Абрамов А", "Бабин Б", "Волков В"}},  // "#" does not sort
  };
  for (const Case& c : cases) {
    emit header->sectionClicked(c.section);
    EXPECT_EQ(c.names, column(TClientsModel::kFullName)) << c.section;
  }
  EXPECT_EQ((std::vector<std::string>{"1", "2", "3"}), column(TClientsModel::kNumber));
}

TEST_F(ClientsFormTest, AddingAnExactDuplicateAsksFirst) {
  ClientsTestDatabase::insertClient("Иванов", "Пётр", "100", "Сергеевич");
  open();
  typeInDialog_ = [](TclientEditForm& dialog) {
    fill(dialog, "eLastName", "Иванов");
    fill(dialog, "eFirstName", "Пётр");
    fill(dialog, "eMiddleName", "Сергеевич");
    fill(dialog, "eCard", "100");
  };
  EXPECT_EQ(3, form_->contextMenu()->actions().size());
  form_->contextMenu()->actions().at(0)->trigger();  // "Добавить"
  EXPECT_EQ("Новый клиент", dialogTitle_);
  EXPECT_EQ("+7", shown_.phone);
  EXPECT_EQ(-1, shown_.sex);
  EXPECT_EQ("", shown_.lastName);
  ASSERT_EQ(1u, questions_.size());
  EXPECT_EQ("Клиент с указанными данными уже есть в базе.\nДобавить в любом случае?", questions_[0]);
  EXPECT_EQ("1", ClientsTestDatabase::value("SELECT count(*) FROM clients"));
  EXPECT_EQ(1, rows());
  answerYes_ = true;
  form_->addClientClick();
  EXPECT_EQ(2u, questions_.size());
  EXPECT_EQ("2", ClientsTestDatabase::value("SELECT count(*) FROM clients"));
  EXPECT_EQ(2, rows());  // the list was refreshed
  EXPECT_EQ(0, passwordAsked_);  // adding needs no password
  // A different card is no duplicate: no question.
  typeInDialog_ = [](TclientEditForm& dialog) {
    fill(dialog, "eLastName", "Иванов");
    fill(dialog, "eFirstName", "Пётр");
    fill(dialog, "eMiddleName", "Сергеевич");
    fill(dialog, "eCard", "101");
  };
  form_->addClientClick();
  EXPECT_EQ(2u, questions_.size());
  EXPECT_EQ(3, rows());
}

TEST_F(ClientsFormTest, AddingFromTheMainMenuStoresWhatWasTyped) {
  typeInDialog_ = [](TclientEditForm& dialog) {
    fill(dialog, "eLastName", "О'Коннор");
    fill(dialog, "eFirstName", "Шон");
    fill(dialog, "eCard", "5");
    fill(dialog, "eBirthDate", "03.02.2001");
    fill(dialog, "ePhone", "+7 900 1");
  };
  EXPECT_TRUE(TclientsForm::addClient(provider(), hooks_, nullptr));
  EXPECT_EQ("О'Коннор|Шон|5|2001-02-03|+7 900 1|0",
            ClientsTestDatabase::value("SELECT CONCAT_WS('|',last_name,first_name,club_card_no,birth_date,phone_num,"
                                       "reg_date<>CURDATE()) FROM clients"));
}

TEST_F(ClientsFormTest, RefusedInputStoresNothing) {
  open();
  const std::vector<std::pair<const char*, const char*>> bad = {
      {"eCard", "12a"}, {"ePhone", "+7 abc"}, {"eBirthDate", "31.02.2000"}, {"eBirthDate", "12.0"}};
  for (const auto& [field, value] : bad) {
    typeInDialog_ = [field, value](TclientEditForm& dialog) {
      fill(dialog, "eLastName", "Иванов");
      fill(dialog, field, value);
    };
    form_->addClientClick();
    EXPECT_EQ("0", ClientsTestDatabase::value("SELECT count(*) FROM clients")) << field << " " << value;
  }
  EXPECT_EQ(4, dialogs_);
  EXPECT_TRUE(questions_.empty());
}

TEST_F(ClientsFormTest, EditingNeedsThePasswordAndKeepsAMissingBirthDateMissing) {
  const int32_t id = ClientsTestDatabase::insertClient("Иванов", "Пётр", "100", "", "+7900");
  ClientsTestDatabase::insertClient("Петров", "Иван", "200", "", "", "2001-02-03");
  open();
  select(0);
  passwordOk_ = false;
  form_->editClientClick();
  EXPECT_EQ(1, passwordAsked_);
  EXPECT_EQ(0, dialogs_);
  passwordOk_ = true;
  typeInDialog_ = [](TclientEditForm& dialog) { fill(dialog, "eCard", "101"); };
  form_->contextMenu()->actions().at(1)->trigger();  // "Редактировать"
  EXPECT_EQ(1, dialogs_);
  EXPECT_EQ("Редактирование", dialogTitle_);
  EXPECT_EQ("Иванов", shown_.lastName);
  EXPECT_EQ("100", shown_.clubCardNo);
  EXPECT_EQ("+7900", shown_.phone);
  EXPECT_EQ(0, shown_.sex);
  EXPECT_EQ("", shown_.birthDate);
  EXPECT_EQ("101|<null>",
            ClientsTestDatabase::value("SELECT CONCAT(club_card_no,'|',IFNULL(birth_date,'<null>')) FROM clients "
                                       "WHERE id=" + std::to_string(id)));
  EXPECT_EQ("101", model()->cell(0, TClientsModel::kCard));
  // A stored birth date opens as day.month.year and is kept.
  select(1);
  typeInDialog_ = [](TclientEditForm&) {};
  form_->editClientClick();
  EXPECT_EQ("03.02.2001", shown_.birthDate);
  EXPECT_EQ("2001-02-03", ClientsTestDatabase::value("SELECT birth_date FROM clients WHERE club_card_no='200'"));
  // Without a selected row nothing opens.
  form_->list()->clearSelection();
  form_->editClientClick();
  EXPECT_EQ(2, dialogs_);
}

TEST_F(ClientsFormTest, DeletingAsksThePasswordThenTheQuestion) {
  ClientsTestDatabase::insertClient("Иванов", "Пётр", "1");
  ClientsTestDatabase::insertClient("Петров", "Иван", "2");
  const int32_t sidorov = ClientsTestDatabase::insertClient("Сидоров", "Олег", "3");
  open();
  select(0);
  passwordOk_ = false;
  form_->deleteClientClick();
  EXPECT_TRUE(questions_.empty());
  passwordOk_ = true;
  answerYes_ = false;
  form_->contextMenu()->actions().at(2)->trigger();  // "Удалить"
  ASSERT_EQ(1u, questions_.size());
  EXPECT_EQ("Точно удалить?", questions_[0]);
  EXPECT_EQ("3", ClientsTestDatabase::value("SELECT count(*) FROM clients"));
  answerYes_ = true;
  form_->deleteClientClick();
  EXPECT_EQ("0", ClientsTestDatabase::value("SELECT count(*) FROM clients WHERE club_card_no='1'"));
  EXPECT_EQ(2, rows());
  // In search mode the row's id comes from the search result.
  searchFor("Сид", 1);
  select(0);
  form_->deleteClientClick();
  EXPECT_EQ("0", ClientsTestDatabase::value("SELECT count(*) FROM clients WHERE id=" + std::to_string(sidorov)));
  EXPECT_EQ("1", ClientsTestDatabase::value("SELECT count(*) FROM clients"));
  // The same search ran again: no match is left.
  EXPECT_TRUE(waitServingEvents([this] { return rows() == 0; }));
}

}  // namespace
}  // namespace zz::test
