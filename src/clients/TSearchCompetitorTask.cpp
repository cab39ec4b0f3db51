#include "clients/TSearchCompetitorTask.h"

#include <mysql.h>

#include <cstdlib>
#include <optional>

#include "common/Cp1251.h"
#include "common/DebugOutput.h"
#include "common/Messages.h"
#include "platform/TMessageTarget.h"
#include "storage/SqlQuote.h"
#include "storage/TDbConnection.h"
#include "storage/TListSlot.h"

namespace zz {
namespace {

// `bytes` as the inside of a LIKE pattern whose % and _ stay wildcards: a
// backslash is LIKE's own escape character, so a typed one is doubled to
// stand for itself (and a trailing one cannot swallow the closing %).
std::string likePattern(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size() + 4);
  for (const char c : bytes) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

TSearchCompetitorTask::TSearchCompetitorTask(TDbSettings settings, TMessageTarget* window,
                                             std::chrono::milliseconds pollInterval)
    : settings_(std::move(settings)), window_(window), pollInterval_(pollInterval) {}

TSearchCompetitorTask::~TSearchCompetitorTask() { stopAndJoin(); }

void TSearchCompetitorTask::setSearchText(const std::string& text) {
  std::lock_guard<std::mutex> guard(textLock_);
  searchText_ = text;
  searchPending_ = true;
}

namespace {

// The text up to its first blank or wildcard, which must begin the last
// name itself; empty when the text starts with one.
std::string lastNamePrefix(const std::string& bytes) {
  return bytes.substr(0, bytes.find_first_of(" %_\\"));
}

}  // namespace

std::string TSearchCompetitorTask::searchStatement(const std::string& text, bool broad) {
  const std::string bytes = toCp1251(text);
  const std::string pattern = likePattern(bytes);
  // A name without a first (or last) name still reads as "last first".
  const std::string nameMatches =
      "CONCAT(IFNULL(last_name,''),' ',IFNULL(first_name,'')) LIKE " + sqlQuote(pattern + "%");
  const std::string cardMatches = "club_card_no LIKE " + sqlQuote("%" + pattern + "%");
  const std::string prefix = lastNamePrefix(bytes);
  // Registration order is the table's own order: sorting by name would cost
  // a sort of every match on each keystroke.
  if (broad || prefix.empty()) {
    // Thousands of matches: one pass over the table in key order costs less
    // than looking each of them up.
    return "SELECT * FROM clients WHERE " + nameMatches + " OR " + cardMatches + " ORDER BY id";
  }
  // Each half on its own index (the last name's beginning; the card numbers
  // alone), then the few rows by their key.
  return "SELECT STRAIGHT_JOIN c.* FROM (SELECT id FROM clients WHERE last_name LIKE " +
         sqlQuote(prefix + "%") + " AND " + nameMatches + " UNION SELECT id FROM clients WHERE " +
         cardMatches + ") m JOIN clients c ON c.id=m.id ORDER BY c.id";
}

std::string TSearchCompetitorTask::matchCountStatement(const std::string& text) {
  const std::string bytes = toCp1251(text);
  const std::string prefix = lastNamePrefix(bytes);
  if (prefix.empty()) return std::string();
  // Last names by their beginning: a range of the index, a millisecond.
  std::string statement =
      "SELECT (SELECT COUNT(*) FROM clients WHERE last_name LIKE " + sqlQuote(prefix + "%") + ")";
  // Card numbers are digits: only a text with a digit can find many, and
  // only then is their index read twice.
  if (bytes.find_first_of("0123456789") != std::string::npos) {
    statement += "+(SELECT COUNT(*) FROM clients WHERE club_card_no LIKE " +
                 sqlQuote("%" + likePattern(bytes) + "%") + ")";
  }
  return statement;
}

void TSearchCompetitorTask::execute() {
  // Every thread that uses the client library registers itself first.
  mysql_thread_init();
  connect();
  while (!stopRequested()) {
    std::string text;
    bool taken = false;
    {
      std::lock_guard<std::mutex> guard(textLock_);
      if (searchPending_) {
        searchPending_ = false;
        text = searchText_;
        taken = true;
      }
    }
    if (taken) {
      if (text.empty()) {
        {
          std::lock_guard<std::recursive_mutex> guard(resultLock_);
          result_.reset();
        }
        post(0);
      } else {
        search(text);
      }
    }
    sleepFor(pollInterval_);
  }
  {
    std::lock_guard<std::recursive_mutex> guard(resultLock_);
    result_.reset();
  }
  connection_.reset();
  connected_ = false;
  mysql_thread_end();
}

bool TSearchCompetitorTask::connect() {
  std::string error;
  connection_ = TDbConnection::open(settings_, &error);
  if (!connection_) {
    debugOutput("client search: no connection: " + error);
    return false;
  }
  // Quoted values rely on backslash escapes, as on the main connection.
  connection_->execute(TDbConnection::kSessionModeStatement);
  connection_->setAutocommit(true);
  connection_->execute("set names 'cp1251'");
  // A restarted external server must not end the searching for good.
  if (settings_.external()) connection_->reconnectWith("cp1251", {TDbConnection::kSessionModeStatement});
  connected_ = true;
  return true;
}

void TSearchCompetitorTask::search(const std::string& text) {
  // A connection lost at the start (a server not yet up) is tried again
  // with the next text.
  if (!connection_ && !connect()) {
    ++searchesRun_;
    return;
  }
  // Counting the matches on the indexes alone takes a few milliseconds and
  // tells which of the two plans is cheaper.
  bool broad = true;
  const std::string countStatement = matchCountStatement(text);
  if (!countStatement.empty()) {
    const std::optional<std::string> names = connection_->queryValue(countStatement);
    broad = !names || std::strtoll(names->c_str(), nullptr, 10) > kIndexedMatchLimit;
  }
  auto rows = std::make_unique<TListSlot>();
  const int64_t count = rows->load(*connection_, searchStatement(text, broad));
  ++searchesRun_;
  if (count < 0) {
    // The window keeps the rows it shows.
    debugOutput("client search failed: " + connection_->errorText());
    return;
  }
  {
    std::lock_guard<std::recursive_mutex> guard(resultLock_);
    result_ = std::move(rows);
  }
  post(count);
}

void TSearchCompetitorTask::post(int64_t count) {
  if (window_ != nullptr) window_->post(kMsgClientSearch, static_cast<uintptr_t>(count), 0);
}

int64_t TSearchCompetitorTask::matchCount() {
  std::lock_guard<std::recursive_mutex> guard(resultLock_);
  return result_ ? result_->rowCount() : 0;
}

std::string TSearchCompetitorTask::matchField(int64_t row, int column) {
  std::lock_guard<std::recursive_mutex> guard(resultLock_);
  return result_ ? result_->text(row, column) : std::string();
}

std::string TSearchCompetitorTask::matchName(int64_t row) {
  std::lock_guard<std::recursive_mutex> guard(resultLock_);
  if (!result_ || row < 0 || row >= result_->rowCount()) return std::string();
  return result_->text(row, kColumnLastName) + " " + result_->text(row, kColumnFirstName);
}

std::string TSearchCompetitorTask::matchText(int64_t row) {
  std::lock_guard<std::recursive_mutex> guard(resultLock_);
  if (!result_ || row < 0 || row >= result_->rowCount()) return std::string();
  return matchName(row) + "(" + result_->text(row, kColumnClubCard) + ")";
}

int32_t TSearchCompetitorTask::matchId(int64_t row) {
  std::lock_guard<std::recursive_mutex> guard(resultLock_);
  if (!result_) return -1;
  const std::optional<int64_t> id = result_->integer(row, kColumnId);
  return id ? static_cast<int32_t>(*id) : -1;
}

}  // namespace zz
