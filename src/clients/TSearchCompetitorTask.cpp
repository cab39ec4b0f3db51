#include "clients/TSearchCompetitorTask.h"

#include <mysql.h>

#include <optional>

#include "common/Cp1251.h"
#include "common/DebugOutput.h"
#include "common/Messages.h"
#include "platform/TMessageTarget.h"
#include "storage/SqlQuote.h"
#include "storage/TDbConnection.h"
#include "clients/TClientMatches.h"
#include "storage/TDbResult.h"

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

namespace {

// "last first" joined as the search compares it; a missing name still reads
// as "last first".
std::string nameMatches(const std::string& pattern) {
  return "CONCAT(IFNULL(last_name,''),' ',IFNULL(first_name,'')) LIKE " + sqlQuote(pattern + "%");
}

std::string cardMatches(const std::string& pattern) {
  return "club_card_no LIKE " + sqlQuote("%" + pattern + "%");
}

}  // namespace

std::string TSearchCompetitorTask::searchStatement(const std::string& text) {
  const std::string pattern = likePattern(toCp1251(text));
  return "SELECT * FROM clients WHERE " + nameMatches(pattern) + " OR " + cardMatches(pattern) + " ORDER BY id";
}

std::string TSearchCompetitorTask::matchIdsStatement(const std::string& text) {
  const std::string bytes = toCp1251(text);
  const std::string pattern = likePattern(bytes);
  const std::string prefix = lastNamePrefix(bytes);
  // The name index holds last name, first name and id, the card index the
  // card and id: neither half reads the table itself. A known beginning of
  // the last name narrows the first half to a range of its index.
  std::string names = "SELECT id FROM clients WHERE ";
  if (!prefix.empty()) names += "last_name LIKE " + sqlQuote(prefix + "%") + " AND ";
  names += nameMatches(pattern);
  return names + " UNION ALL SELECT id FROM clients WHERE " + cardMatches(pattern);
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

std::unique_ptr<TDbConnection> TSearchCompetitorTask::openConnection() const {
  std::string error;
  std::unique_ptr<TDbConnection> connection = TDbConnection::open(settings_, &error);
  if (!connection) {
    debugOutput("client search: no connection: " + error);
    return nullptr;
  }
  // Quoted values rely on backslash escapes, as on the main connection.
  connection->execute(TDbConnection::kSessionModeStatement);
  connection->setAutocommit(true);
  connection->execute("set names 'cp1251'");
  // A restarted external server must not end the searching for good.
  if (settings_.external()) connection->reconnectWith("cp1251", {TDbConnection::kSessionModeStatement});
  return connection;
}

bool TSearchCompetitorTask::connect() {
  connection_ = openConnection();
  connected_ = connection_ != nullptr;
  return connected_;
}

void TSearchCompetitorTask::search(const std::string& text) {
  // A connection lost at the start (a server not yet up) is tried again
  // with the next text.
  if (!connection_ && !connect()) {
    ++searchesRun_;
    return;
  }
  std::vector<int32_t> ids;
  std::unique_ptr<TDbResult> found = connection_->query(matchIdsStatement(text));
  bool ok = found != nullptr;
  while (found && found->next()) {
    if (const std::optional<int64_t> id = found->integer(0)) ids.push_back(static_cast<int32_t>(*id));
  }
  auto matches = std::make_unique<TClientMatches>(std::move(ids));
  // The first page comes with the search: the drop-downs never show more.
  ok = ok && matches->loadPage(*connection_, 0);
  ++searchesRun_;
  if (!ok) {
    // The window keeps the rows it shows.
    debugOutput("client search failed: " + connection_->errorText());
    return;
  }
  const int64_t count = matches->count();
  {
    std::lock_guard<std::recursive_mutex> guard(resultLock_);
    result_ = std::move(matches);
  }
  {
    std::lock_guard<std::mutex> guard(rowsLock_);
    rowsConnectionRefused_ = false;
  }
  post(count);
}

void TSearchCompetitorTask::post(int64_t count) {
  if (window_ != nullptr) window_->post(kMsgClientSearch, static_cast<uintptr_t>(count), 0);
}

std::optional<std::string> TSearchCompetitorTask::storedField(int64_t row, int column) {
  if (!result_) return std::nullopt;
  if (!result_->pageLoaded(row)) {
    std::lock_guard<std::mutex> guard(rowsLock_);
    // A server that refused once is not asked again for every cell the
    // list paints (each try may wait for the connect time-out); the next
    // search tries again.
    if (!rowsConnection_ && !rowsConnectionRefused_) {
      rowsConnection_ = openConnection();
      rowsConnectionRefused_ = rowsConnection_ == nullptr;
    }
    if (!rowsConnection_) {
      result_->skipPage(row);
    } else if (!result_->loadPage(*rowsConnection_, row)) {
      debugOutput("client search: rows not read: " + rowsConnection_->errorText());
    }
  }
  return result_->field(row, column);
}

int64_t TSearchCompetitorTask::matchCount() {
  std::lock_guard<std::recursive_mutex> guard(resultLock_);
  return result_ ? result_->count() : 0;
}

std::string TSearchCompetitorTask::matchField(int64_t row, int column) {
  std::lock_guard<std::recursive_mutex> guard(resultLock_);
  return fromCp1251(storedField(row, column).value_or(std::string()));
}

std::string TSearchCompetitorTask::matchName(int64_t row) {
  std::lock_guard<std::recursive_mutex> guard(resultLock_);
  if (!result_ || !storedField(row, kColumnId)) return std::string();
  return matchField(row, kColumnLastName) + " " + matchField(row, kColumnFirstName);
}

std::string TSearchCompetitorTask::matchText(int64_t row) {
  std::lock_guard<std::recursive_mutex> guard(resultLock_);
  if (!result_ || !storedField(row, kColumnId)) return std::string();
  return matchName(row) + "(" + matchField(row, kColumnClubCard) + ")";
}

int32_t TSearchCompetitorTask::matchId(int64_t row) {
  std::lock_guard<std::recursive_mutex> guard(resultLock_);
  const std::optional<std::string> id = storedField(row, kColumnId);
  if (!id) return -1;
  const std::optional<int64_t> value = parseInteger(*id);
  return value ? static_cast<int32_t>(*value) : -1;
}

}  // namespace zz
