#include "clients/TSearchCompetitorTask.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ClientsTestDatabase.h"
#include "clients/TClientMatches.h"
#include "common/Cp1251.h"
#include "common/Messages.h"
#include "platform/TRecordingMessageTarget.h"
#include "storage/SqlQuote.h"
#include "storage/TDbConnection.h"
#include "storage/TDbResult.h"
#include "support/WaitUntil.h"

namespace zz::test {
namespace {

using Message = TRecordingMessageTarget::Message;

class SearchTaskTest : public ClientsDatabaseTest {
 protected:
  void SetUp() override {
    ClientsDatabaseTest::SetUp();
    task_ = std::make_unique<TSearchCompetitorTask>(provider().settings(), &window_);
    task_->start();
    ASSERT_TRUE(waitUntil([this] { return task_->connected(); }));
  }
  void TearDown() override { task_.reset(); }

  // Sets the text and waits for the search's message; its wParam, or -1
  // when no message came.
  int64_t search(const std::string& text) {
    const size_t before = window_.messages(kMsgClientSearch).size();
    task_->setSearchText(text);
    if (!window_.waitFor([before](const std::vector<Message>& all) {
          return std::count_if(all.begin(), all.end(), [](const Message& m) {
                   return m.message == kMsgClientSearch;
                 }) > static_cast<long>(before);
        }, kTestDeadline)) {
      return -1;
    }
    const Message last = window_.messages(kMsgClientSearch).back();
    EXPECT_EQ(0, last.lParam);
    return static_cast<int64_t>(last.wParam);
  }

  // Every match's "last first(card)", in the result's order.
  std::vector<std::string> matches() {
    std::vector<std::string> texts;
    task_->lockResult();
    for (int64_t row = 0; row < task_->matchCount(); ++row) texts.push_back(task_->matchText(row));
    task_->unlockResult();
    return texts;
  }

  TRecordingMessageTarget window_;
  std::unique_ptr<TSearchCompetitorTask> task_;
};

TEST_F(SearchTaskTest, FindsTheBeginningOfTheNameAndAnyPartOfTheCard) {
  ClientsTestDatabase::insertClient("Иванов", "Пётр", "100234");
  ClientsTestDatabase::insertClient("Петров", "Иван", "555");
  ClientsTestDatabase::insertClient("Сидорова", "Анна", "77");
  struct Case {
    std::string text;
    std::vector<std::string> found;
  };
  const std::vector<Case> cases = {
      {"Иван", {"Иванов Пётр(100234)"}},                 // beginning of the last name
      {"иванов п", {"Иванов Пётр(100234)"}},             // last name, blank, first name; any case
      {"ванов", {}},                                     // the middle of a last name
      {"Иван ", {}},                                     // "Иван" is a first name only
      {"023", {"Иванов Пётр(100234)"}},                  // inside a card number
      {"55", {"Петров Иван(555)"}},
      {"7", {"Сидорова Анна(77)"}},
      {"Петров Иван", {"Петров Иван(555)"}},
      {"Петров Иван(", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<int64_t>(c.found.size()), search(c.text)) << c.text;
    EXPECT_EQ(c.found, matches()) << c.text;
  }
}

TEST_F(SearchTaskTest, PercentAndUnderscoreAreWildcards) {
  ClientsTestDatabase::insertClient("Иванов", "Пётр", "1");
  ClientsTestDatabase::insertClient("Ильин", "Олег", "2");
  ClientsTestDatabase::insertClient("Орлов", "Игорь", "3");
  struct Case {
    std::string text;
    int64_t count;
  };
  const std::vector<Case> cases = {
      {"И_", 2}, {"%ов", 2}, {"%", 3}, {"_", 3}, {"Ил%Олег", 1}, {"%ванов", 1}, {"%Игорь", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(c.count, search(c.text)) << c.text;
}

TEST_F(SearchTaskTest, QuotesAndBackslashesAreMatchedAsThemselves) {
  ClientsTestDatabase::insertClient("О'Коннор", "Шон", "11");
  ClientsTestDatabase::insertClient("Back\\slash", "Tom", "22");
  ClientsTestDatabase::insertClient("Quote\"d", "Ann", "33");
  ClientsTestDatabase::insertClient("Per%cent", "Bob", "44");
  ClientsTestDatabase::insertClient("Backslash", "Tim", "55");
  struct Case {
    std::string text;
    std::vector<std::string> found;
  };
  const std::vector<Case> cases = {
      {"О'", {"О'Коннор Шон(11)"}},
      {"О'Коннор Шон", {"О'Коннор Шон(11)"}},
      {"'", {}},
      {"Back\\", {"Back\\slash Tom(22)"}},
      {"Back\\s", {"Back\\slash Tom(22)"}},
      {"\\", {}},  // a lone backslash is a character, not an escape
      {"Quote\"", {"Quote\"d Ann(33)"}},
      {"Per\\%", {}},  // the backslash does not make the % literal
      {"' OR 1=1 -- ", {}},
      {"'; DELETE FROM clients; -- ", {}},
      {"\\'; DROP TABLE clients; -- ", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<int64_t>(c.found.size()), search(c.text)) << c.text;
    EXPECT_EQ(c.found, matches()) << c.text;
  }
  EXPECT_EQ("5", ClientsTestDatabase::value("SELECT count(*) FROM clients"));
}

TEST_F(SearchTaskTest, ALongTextFindsNothingAndBreaksNothing) {
  ClientsTestDatabase::insertClient("Иванов", "Пётр", "1");
  EXPECT_EQ(0, search(std::string(200, 'x')));
  EXPECT_EQ(0, search(std::string(200, '\'')));
  EXPECT_EQ(0, search(std::string(199, '\\') + "'"));
  EXPECT_EQ(1, search("Ив"));  // the task still works
  EXPECT_EQ(1, search(std::string(200, '%')));
}

TEST_F(SearchTaskTest, AnEmptyTextPostsZeroAndEmptiesTheResult) {
  ClientsTestDatabase::insertClient("Иванов", "Пётр", "1");
  EXPECT_EQ(1, search("Ив"));
  EXPECT_EQ(0, search(""));
  EXPECT_EQ(0, task_->matchCount());
  EXPECT_EQ("", task_->matchText(0));
  EXPECT_EQ(-1, task_->matchId(0));
}

TEST_F(SearchTaskTest, RowsReadAsStored) {
  const int32_t id = ClientsTestDatabase::insertClient("Иванов", "Пётр", "100", "Сергеевич", "+79001234567",
                                                       "2001-02-03", 61234, "2024-05-06");
  ASSERT_EQ(1, search("Иванов"));
  EXPECT_EQ(id, task_->matchId(0));
  EXPECT_EQ("Иванов Пётр", task_->matchName(0));
  EXPECT_EQ("Иванов Пётр(100)", task_->matchText(0));
  EXPECT_EQ("Сергеевич", task_->matchField(0, TSearchCompetitorTask::kColumnMiddleName));
  EXPECT_EQ("2001-02-03", task_->matchField(0, TSearchCompetitorTask::kColumnBirthDate));
  EXPECT_EQ("+79001234567", task_->matchField(0, TSearchCompetitorTask::kColumnPhone));
  EXPECT_EQ("61234", task_->matchField(0, TSearchCompetitorTask::kColumnBestLap));
  EXPECT_EQ("2024-05-06", task_->matchField(0, TSearchCompetitorTask::kColumnRegDate));
  // Outside the result.
  EXPECT_EQ("", task_->matchField(1, TSearchCompetitorTask::kColumnLastName));
  EXPECT_EQ("", task_->matchField(-1, TSearchCompetitorTask::kColumnLastName));
  EXPECT_EQ("", task_->matchField(0, 13));
  EXPECT_EQ("", task_->matchText(1));
  EXPECT_EQ("", task_->matchName(-1));
  EXPECT_EQ(-1, task_->matchId(1));
}

TEST_F(SearchTaskTest, ManyMatchesAreCountedAndAllRowsRead) {
  std::string values;
  for (int i = 0; i < 500; ++i) {
    if (!values.empty()) values += ",";
    values += "(" + sqlText("Имя") + "," + sqlText("Смирнов" + std::to_string(1000 + i)) + ",'" +
              std::to_string(i) + "')";
  }
  ClientsTestDatabase::exec("INSERT INTO clients (first_name,last_name,club_card_no) VALUES " + values);
  ASSERT_EQ(500, search("Смирнов"));
  const std::vector<std::string> all = matches();
  ASSERT_EQ(500u, all.size());
  EXPECT_EQ("Смирнов1000 Имя(0)", all.front());
  EXPECT_EQ("Смирнов1499 Имя(499)", all.back());
  EXPECT_EQ(100, search("Смирнов10_"));  // Смирнов1000 ... Смирнов1099
}

// The window reads several rows under resultLock while the thread has a new
// result ready: the swap waits, so the rows read belong to one search.
TEST_F(SearchTaskTest, TheResultStaysWhileTheWindowHoldsIt) {
  ClientsTestDatabase::insertClient("Алексеев", "А", "1");
  ClientsTestDatabase::insertClient("Борисов", "Б", "2");
  ClientsTestDatabase::insertClient("Борисова", "В", "3");
  ASSERT_EQ(1, search("Алекс"));
  const size_t before = window_.messages(kMsgClientSearch).size();
  task_->lockResult();
  task_->lockResult();  // re-entrant
  task_->setSearchText("Борис");
  // The search runs and waits for the lock: it has counted, nothing posted.
  ASSERT_TRUE(waitUntil([this] { return task_->searchesRun() >= 2; }));
  EXPECT_EQ(1, task_->matchCount());
  EXPECT_EQ("Алексеев А(1)", task_->matchText(0));
  EXPECT_EQ(before, window_.messages(kMsgClientSearch).size());
  task_->unlockResult();
  EXPECT_EQ("Алексеев А(1)", task_->matchText(0));
  task_->unlockResult();
  ASSERT_TRUE(waitUntil([&] { return window_.messages(kMsgClientSearch).size() > before; }));
  EXPECT_EQ(2u, window_.messages(kMsgClientSearch).back().wParam);
  EXPECT_EQ((std::vector<std::string>{"Борисов Б(2)", "Борисова В(3)"}), matches());
}

TEST_F(SearchTaskTest, TypingQuicklyRunsOneSearchForTheLatestText) {
  ClientsTestDatabase::insertClient("Петров", "Иван", "1");
  ClientsTestDatabase::insertClient("Петрова", "Анна", "2");
  ClientsTestDatabase::insertClient("Пестов", "Олег", "3");
  ASSERT_EQ(3, search("П"));
  const uint64_t runs = task_->searchesRun();
  const size_t before = window_.messages(kMsgClientSearch).size();
  for (const char* text : {"П", "Пе", "Пет", "Петр", "Петро", "Петров", "Петрова"}) task_->setSearchText(text);
  ASSERT_TRUE(waitUntil([&] { return window_.messages(kMsgClientSearch).size() > before; }));
  EXPECT_EQ(runs + 1, task_->searchesRun());
  EXPECT_EQ(1u, window_.messages(kMsgClientSearch).back().wParam);
  EXPECT_EQ((std::vector<std::string>{"Петрова Анна(2)"}), matches());
  // Nothing more runs for the texts replaced: the next message is the next
  // text's.
  ASSERT_EQ(3, search("П"));
  EXPECT_EQ(runs + 2, task_->searchesRun());
  EXPECT_EQ(before + 2, window_.messages(kMsgClientSearch).size());
}

// A failed statement keeps the rows and posts nothing.
TEST_F(SearchTaskTest, AFailedSearchChangesNothing) {
  ClientsTestDatabase::insertClient("Петров", "Иван", "1");
  ASSERT_EQ(1, search("Петров"));
  ClientsTestDatabase::exec("RENAME TABLE clients TO clients_away");
  const size_t before = window_.messages(kMsgClientSearch).size();
  const uint64_t runs = task_->searchesRun();
  task_->setSearchText("П");
  ASSERT_TRUE(waitUntil([&] { return task_->searchesRun() > runs; }));
  ClientsTestDatabase::exec("RENAME TABLE clients_away TO clients");
  EXPECT_EQ(1, task_->matchCount());
  EXPECT_EQ("Петров Иван(1)", task_->matchText(0));
  // The next search's message is the first since.
  ASSERT_EQ(1, search("Петров"));
  EXPECT_EQ(before + 1, window_.messages(kMsgClientSearch).size());
}

TEST(SearchStatementTest, TheTextCanOnlyBeAPattern) {
  // A quote and a backslash stay inside the literals of both statements.
  for (const std::string& statement : {TSearchCompetitorTask::searchStatement("a'\\b"),
                                       TSearchCompetitorTask::matchIdsStatement("a'\\b")}) {
    EXPECT_NE(statement.find("LIKE 'a\\'\\\\\\\\b%'"), std::string::npos) << statement;
    EXPECT_NE(statement.find("club_card_no LIKE '%a\\'\\\\\\\\b%'"), std::string::npos) << statement;
    EXPECT_EQ(statement.find("a'\\b"), std::string::npos) << statement;
  }
  EXPECT_NE(TSearchCompetitorTask::matchIdsStatement("a'b c").find("last_name LIKE 'a\\'b%'"), std::string::npos);
}

// The task reads the matches' ids from the indexes and their rows a page at
// a time; it must find what one plain pass over the table finds, in the
// same order, for every kind of text.
TEST_F(SearchTaskTest, FindsWhatAPlainPassOverTheTableFinds) {
  ClientsTestDatabase::insertClient("Иванов", "Пётр", "100234");
  ClientsTestDatabase::insertClient("Иванова", "Анна", "5551");
  ClientsTestDatabase::insertClient("Иванов", "Иван", "12");
  ClientsTestDatabase::insertClient("O'Brien", "Sean", "A1_2");
  ClientsTestDatabase::insertClient("50%_off", "Test", "50");
  ClientsTestDatabase::insertClient("Back\\slash", "B", "9");
  ClientsTestDatabase::insertClient("Ван Дейк", "Вирджил", "");
  ClientsTestDatabase::insertClient("Иванько", "Ivan", "Иван1");  // a card with letters
  ClientsTestDatabase::exec("INSERT INTO clients (first_name,last_name,club_card_no) VALUES ('Nobody',NULL,'123')");
  ClientsTestDatabase::exec("INSERT INTO clients (first_name,last_name,club_card_no) VALUES (NULL,'Solo',NULL)");
  const std::vector<std::string> texts = {"Иван", "иванов и", "Ива_ов", "Ив%а", "%ван", "12", "1", "O'B",
                                          "50%", "50\\%", "Back\\", "Ван Д", " Nobody", "Solo", "Solo ",
                                          "A1_", "zzz", "ван1"};
  TDbConnection& db = *ClientsTestDatabase::provider().connection();
  auto rows = [&db](const std::string& sql) {
    std::vector<std::string> found;
    std::lock_guard<std::recursive_mutex> guard(ClientsTestDatabase::provider().dbLock());
    auto result = db.query(sql);
    EXPECT_NE(result, nullptr) << sql << ": " << db.errorText();
    while (result && result->next()) found.push_back(result->text(0) + " " + fromCp1251(result->text(2)));
    return found;
  };
  for (const std::string& text : texts) {
    const std::vector<std::string> scan = rows(TSearchCompetitorTask::searchStatement(text));
    ASSERT_EQ(static_cast<int64_t>(scan.size()), search(text)) << text;
    std::vector<std::string> found;
    for (int64_t row = 0; row < task_->matchCount(); ++row) {
      found.push_back(task_->matchField(row, TSearchCompetitorTask::kColumnId) + " " +
                      task_->matchField(row, TSearchCompetitorTask::kColumnLastName));
    }
    EXPECT_EQ(scan, found) << text;
  }
  EXPECT_EQ(4u, rows(TSearchCompetitorTask::searchStatement("Иван")).size());
}

// Rows past the first page are read when first asked for; a client deleted
// after the search reads as nothing, and the others are unharmed.
TEST_F(SearchTaskTest, LaterPagesAreReadWhenAskedFor) {
  const int64_t clients = 2 * TClientMatches::kPageRows + 37;
  std::string sql = "INSERT INTO clients (first_name,last_name,club_card_no) VALUES ";
  for (int64_t i = 0; i < clients; ++i) {
    sql += (i ? "," : "") + std::string("('Имя") + std::to_string(i) + "','Страница','" + std::to_string(9000 + i) +
           "')";
  }
  ClientsTestDatabase::exec(toCp1251(sql));
  ClientsTestDatabase::insertClient("Другой", "Гость", "1");
  ASSERT_EQ(clients, search("Стр"));
  const int64_t lastRow = clients - 1;
  const int64_t gone = TClientMatches::kPageRows + 5;  // on the second page, not read yet
  const std::string goneId = [&] {
    // The id of row `gone` is known only from its page; read it from the table.
    std::lock_guard<std::recursive_mutex> guard(ClientsTestDatabase::provider().dbLock());
    return ClientsTestDatabase::provider()
        .connection()
        ->queryValue("SELECT id FROM clients WHERE club_card_no='" + std::to_string(9000 + gone) + "'")
        .value_or("");
  }();
  ASSERT_FALSE(goneId.empty());
  ClientsTestDatabase::exec("DELETE FROM clients WHERE id=" + goneId);
  task_->lockResult();
  EXPECT_EQ(clients, task_->matchCount());
  for (int64_t row = 0; row < clients; ++row) {
    const std::string card = std::to_string(9000 + row);
    if (row == gone) {
      EXPECT_EQ("", task_->matchText(row));
      EXPECT_EQ(-1, task_->matchId(row));
      continue;
    }
    EXPECT_EQ("Страница Имя" + std::to_string(row) + "(" + card + ")", task_->matchText(row)) << row;
    EXPECT_EQ(card, task_->matchField(row, TSearchCompetitorTask::kColumnClubCard)) << row;
    EXPECT_GT(task_->matchId(row), 0) << row;
  }
  EXPECT_EQ("", task_->matchText(lastRow + 1));
  task_->unlockResult();
}

}  // namespace
}  // namespace zz::test
