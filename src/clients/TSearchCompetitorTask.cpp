#include "clients/TSearchCompetitorTask.h"

#include <mysql.h>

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

std::string TSearchCompetitorTask::searchStatement(const std::string& text) {
  const std::string pattern = likePattern(toCp1251(text));
  // A name without a first (or last) name still reads as "last first".
  // Registration order is the table's own order: sorting by name would cost
  // a sort of every match on each keystroke.
  return "SELECT * FROM clients WHERE CONCAT(IFNULL(last_name,''),' ',IFNULL(first_name,'')) LIKE " +
         sqlQuote(pattern + "%") + " OR club_card_no LIKE " + sqlQuote("%" + pattern + "%") + " ORDER BY id";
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
  auto rows = std::make_unique<TListSlot>();
  const int64_t count = rows->load(*connection_, searchStatement(text));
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
