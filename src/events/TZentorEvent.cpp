#include "events/TZentorEvent.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>

#include "common/DurableFile.h"
#include "common/LapTimeFormat.h"
#include "events/EventNumbers.h"
#include "events/EventOrders.h"
#include "events/TEventFile.h"
#include "timing/ISessionDatabase.h"
#include "timing/TParticipant.h"
#include "timing/TSession.h"

namespace zz {

namespace {

// Holds a live session's lock for a scope (a session without one does no
// locking).
class SessionHold {
 public:
  explicit SessionHold(const TSession& s) : s_(s) { s_.lock(); }
  ~SessionHold() { s_.unlock(); }
  SessionHold(const SessionHold&) = delete;
  SessionHold& operator=(const SessionHold&) = delete;

 private:
  const TSession& s_;
};

std::vector<int32_t> lapTimesOf(const TParticipant& p) {
  std::vector<int32_t> laps;
  const int32_t count = std::min<int32_t>(p.lapCount(), TZentorEvent::kMaxLapsPerRun);
  laps.reserve(static_cast<size_t>(std::max(count, 0)));
  for (int32_t i = 0; i < count; ++i) laps.push_back(p.lapTime(i));
  return laps;
}

int32_t lapSumOf(const TParticipant& p, int32_t n) {
  return truncToInt(static_cast<double>(p.lapSum(n)));
}

std::string defaultScheme(size_t karts) {
  std::string text;
  for (size_t i = karts; i > 0; --i) {
    if (!text.empty()) text += ",";
    text += std::to_string(i - 1);
  }
  return text;
}

}  // namespace

TZentorEvent::TZentorEvent(std::string programFolder, ISessionDatabase* database,
                           IKartLookup* karts)
    : programFolder_(std::move(programFolder)), database_(database), karts_(karts) {}

TZentorEvent::~TZentorEvent() = default;
TZentorEvent::TZentorEvent(TZentorEvent&&) noexcept = default;
TZentorEvent& TZentorEvent::operator=(TZentorEvent&&) noexcept = default;

bool TZentorEvent::isSafeName(const std::string& name) {
  // Without separators a name stays in the events folder; only "." and ".."
  // themselves name something else.
  if (name.empty() || name == "." || name == "..") return false;
  for (const char ch : name) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

int TZentorEvent::create(const std::string& name, int32_t regulation) {
  if (!isSafeName(name)) return -1;
  name_ = name;
  reglament = regulation;
  return 0;
}

int TZentorEvent::open(const std::string& path, TEventFileError* error) {
  TEventFileError local;
  TEventFileError& err = error != nullptr ? *error : local;
  std::string base = std::filesystem::path(path).filename().string();
  for (size_t at = base.find(".evt"); at != std::string::npos; at = base.find(".evt")) {
    base.erase(at, 4);
  }
  if (!isSafeName(base)) {
    err = TEventFileError{0, "Недопустимое имя соревнования: " + base, {}};
    return -1;
  }
  TZentorEvent scratch(programFolder_, database_, karts_);
  scratch.name_ = base;
  scratch.displayMode_ = displayMode_;
  scratch.writeThrough_ = false;
  if (TEventFile::readPath(scratch, path, err) != 0) return -1;
  if (!err.skippedLines.empty()) {
    // The next write drops what was not understood: the file as read is
    // kept beside it first.
    std::error_code ec;
    std::filesystem::create_directories(programFolder_ + "/DB/Events", ec);
    std::filesystem::copy_file(path, scratch.filePath() + ".bak",
                               std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) {
      err = {0, "Не удалось сохранить копию файла " + scratch.filePath() + ".bak: " + ec.message(),
             err.skippedLines};
      return -1;
    }
  }
  scratch.writeThrough_ = writeThrough_;
  *this = std::move(scratch);
  return 0;
}

std::string TZentorEvent::filePath() const {
  return programFolder_ + "/DB/Events/" + name_ + ".evt";
}

namespace {

// Writes `content` at `path` whole; "" or why not.
std::string writeWhole(const std::string& path, const std::string& content) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  errno = 0;
  if (replaceFileDurably(path, content)) return std::string();
  const int error = errno != 0 ? errno : ec.value();
  return path + ": " + (error != 0 ? std::strerror(error) : "не записывается");
}

}  // namespace

int TZentorEvent::save() {
  if (!isSafeName(name_)) {
    writeError_ = "недопустимое имя соревнования: " + name_;
  } else {
    writeError_ = writeWhole(filePath(), TEventFile::serialize(*this));
  }
  lastWriteResult_ = writeError_.empty() ? 0 : -1;
  return lastWriteResult_;
}

std::string TZentorEvent::unsavedPath() const { return filePath() + ".unsaved"; }

int TZentorEvent::saveAside(std::string* error) {
  const std::string why = isSafeName(name_) ? writeWhole(unsavedPath(), TEventFile::serialize(*this))
                                            : "недопустимое имя соревнования: " + name_;
  if (error != nullptr) *error = why;
  return why.empty() ? 0 : -1;
}

void TZentorEvent::writeThroughNow() {
  if (!writeThrough_) return;
  if (batchDepth_ > 0) {
    pendingWrite_ = true;
    return;
  }
  save();
}

void TZentorEvent::endBatch() {
  if (batchDepth_ == 0 || --batchDepth_ > 0) return;
  const bool change = pendingChange_;
  const bool qualification = pendingQualification_;
  const bool write = pendingWrite_;
  pendingChange_ = pendingQualification_ = pendingWrite_ = false;
  if (change) {
    changed(qualification);
  } else if (write) {
    writeThroughNow();
  }
}

void TZentorEvent::changed(bool qualification) {
  if (batchDepth_ > 0) {
    pendingChange_ = true;
    pendingQualification_ |= qualification;
    pendingWrite_ = true;
    return;
  }
  if (qualification) rankQualification();
  rankResults();
  sortDisplay();
  sortTeams(-1);
  writeThroughNow();
}

// ---------------------------------------------------------------- competitors

TEventCompetitor* TZentorEvent::competitorAt(int32_t index) const {
  if (index < 0 || index >= competitorCount()) return nullptr;
  return competitors[static_cast<size_t>(index)].get();
}

TEventCompetitor* TZentorEvent::findCompetitor(int32_t id) const {
  for (const auto& c : competitors) {
    if (c->id == id) return c.get();
  }
  return nullptr;
}

int32_t TZentorEvent::indexOfCompetitor(int32_t id) const {
  for (size_t i = 0; i < competitors.size(); ++i) {
    if (competitors[i]->id == id) return static_cast<int32_t>(i);
  }
  return -1;
}

int32_t TZentorEvent::findByNumber(int32_t n) const {
  for (const auto& c : competitors) {
    int32_t value = 0;
    if (parseWholeInt(c->number, value) && value == n) return c->id;
  }
  return 0;
}

int32_t TZentorEvent::findByName(const std::string& text) const {
  const std::string prefix = upperForCompare(text);
  for (size_t i = 0; i < competitors.size(); ++i) {
    if (upperForCompare(competitors[i]->name).compare(0, prefix.size(), prefix) == 0) {
      return static_cast<int32_t>(i);
    }
  }
  return -1;
}

TEventCompetitor* TZentorEvent::addCompetitor(const std::string& name) {
  if (competitorCount() >= kCapacity) return nullptr;
  auto c = std::make_unique<TEventCompetitor>();
  c->id = ++lastCompetitorId;
  c->number = std::to_string(++lastCompetitorNumber);
  c->name = name;
  TEventCompetitor* added = c.get();
  competitors.push_back(std::move(c));
  sortDisplay();
  writeThroughNow();
  return added;
}

void TZentorEvent::removeFromList(std::vector<TEventCompetitor*>& list, const TEventCompetitor* c) {
  list.erase(std::remove(list.begin(), list.end(), c), list.end());
}

void TZentorEvent::deleteCompetitor(int32_t index) {
  TEventCompetitor* c = competitorAt(index);
  if (c == nullptr) return;
  for (auto& team : teams) removeFromList(team->members, c);
  for (auto& s : sessions) {
    for (auto& slot : s->slots) {
      if (slot.competitorId == c->id) slot.competitorId = -1;
    }
  }
  removeFromList(qualList, c);
  removeFromList(resultsList, c);
  removeFromList(bestTimeView, c);
  removeFromList(presentationView, c);
  removeFromList(raceTableCompetitors, c);
  competitors.erase(competitors.begin() + index);
  changed(true);
}

void TZentorEvent::setName(int32_t index, const std::string& text) {
  TEventCompetitor* c = competitorAt(index);
  if (c == nullptr) return;
  c->name = text;
  changed(false);
}

void TZentorEvent::setNumber(int32_t index, const std::string& text) {
  TEventCompetitor* c = competitorAt(index);
  if (c == nullptr) return;
  int32_t value = 0;
  c->number = parseWholeInt(text, value) ? std::to_string(value) : std::string();
  changed(false);
}

void TZentorEvent::setAddWeight(int32_t index, const std::string& text) {
  TEventCompetitor* c = competitorAt(index);
  double kg = 0;
  if (c == nullptr || !parseDecimal(text, kg)) return;
  c->addWeight = truncToInt((kg + 0.05) * 10.0);
  changed(false);
}

void TZentorEvent::setGroup(int32_t id, int32_t group) {
  TEventCompetitor* c = findCompetitor(id);
  if (c == nullptr) return;
  c->groupNum = group;
  changed(false);
}

void TZentorEvent::setArrived(int32_t index, int32_t arrived) {
  TEventCompetitor* c = competitorAt(index);
  if (c == nullptr) return;
  c->isArrived = arrived;
  changed(false);
}

void TZentorEvent::setClass(int32_t index, int32_t competitorClass) {
  TEventCompetitor* c = competitorAt(index);
  if (c == nullptr) return;
  c->competitorClass = competitorClass;
  changed(false);
}

void TZentorEvent::reassignNumbers() {
  int32_t n = 0;
  for (auto& c : competitors) c->number = std::to_string(++n);
}

// -------------------------------------------------------------------- results

bool TZentorEvent::putQualification(TEventCompetitor& c, int32_t ms, bool replace) {
  const bool listed = std::find(qualList.begin(), qualList.end(), &c) != qualList.end();
  if (!replace) {
    if (ms == 0) return false;
    if (listed) {
      if (c.qualResult != 0 && c.qualResult <= ms) return false;
      c.qualResult = ms;
      return true;
    }
    c.qualResult = ms;
    qualList.push_back(&c);
    return true;
  }
  if (ms == 0) {
    if (!listed) return false;
    c.qualResult = 0;
    removeFromList(qualList, &c);
    return true;
  }
  c.qualResult = ms;
  if (!listed) qualList.push_back(&c);
  return true;
}

bool TZentorEvent::putExtraQualification(TEventCompetitor& c, int32_t ms, bool replace) {
  const bool listed = std::find(qualList.begin(), qualList.end(), &c) != qualList.end();
  if (!replace) {
    if (ms == 0) return false;
    if (listed) {
      if (c.extraQualResult != 0 && c.extraQualResult <= ms) return false;
      c.extraQualResult = ms;
      return true;
    }
    c.extraQualResult = ms;
    qualList.push_back(&c);
    return true;
  }
  if (ms == 0) {
    // Clearing keeps the competitor in the qualification list.
    if (!listed || c.extraQualResult == 0) return false;
    c.extraQualResult = 0;
    return true;
  }
  c.extraQualResult = ms;
  if (!listed) qualList.push_back(&c);
  return true;
}

void TZentorEvent::setQualification(int32_t id, int32_t ms, bool replace) {
  TEventCompetitor* c = findCompetitor(id);
  if (c == nullptr || !putQualification(*c, ms, replace)) return;
  changed(true);
}

void TZentorEvent::setExtraQualification(int32_t id, int32_t ms, bool replace) {
  TEventCompetitor* c = findCompetitor(id);
  if (c == nullptr || !putExtraQualification(*c, ms, replace)) return;
  changed(true);
}

void TZentorEvent::setExtraPoints(int32_t id, double points) {
  TEventCompetitor* c = findCompetitor(id);
  if (c == nullptr) return;
  c->extraPoints = points;
  changed(true);
}

void TZentorEvent::joinResultsIfScoring(TEventCompetitor& c) {
  if (truncToInt(c.totalPoints() + c.penalty) == 0) return;
  if (std::find(resultsList.begin(), resultsList.end(), &c) == resultsList.end()) {
    resultsList.push_back(&c);
  }
}

void TZentorEvent::addPenalty(int32_t id, double points) {
  TEventCompetitor* c = findCompetitor(id);
  if (c == nullptr) return;
  c->penalty += points;
  joinResultsIfScoring(*c);
  changed(false);
}

void TZentorEvent::setQualificationPoints(const std::string& schemeText) {
  rankQualification();
  std::vector<std::string> items;
  size_t start = 0;
  while (true) {
    const size_t comma = schemeText.find(',', start);
    items.push_back(schemeText.substr(start, comma == std::string::npos ? std::string::npos
                                                                        : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  for (size_t i = 0; i < qualList.size(); ++i) {
    double value = 0;
    if (i >= items.size() || !parseDecimal(items[i], value)) value = 0;
    qualList[i]->qualPoints = value;
  }
  changed(true);
}

void TZentorEvent::clearQualification() {
  qualList.clear();
  for (auto& c : competitors) {
    c->qualResult = 0;
    c->extraQualResult = 0;
    c->qualPos = 0;
    c->qualPoints = 0;
  }
  changed(true);
}

void TZentorEvent::clearResults() {
  resultsList.clear();
  for (auto& c : competitors) {
    c->extraPoints = 0;
    c->penalty = 0;
    c->runs.clear();
    c->laps.clear();
    c->groupNum = -1;
  }
  changed(false);
}

void TZentorEvent::putRun(TEventCompetitor& c, const TRaceRunItem& run,
                          const std::vector<int32_t>& laps) {
  if (std::find(resultsList.begin(), resultsList.end(), &c) == resultsList.end()) {
    resultsList.push_back(&c);
  }
  c.putRun(run);
  const size_t count = std::min(laps.size(), kMaxLapsPerRun);
  for (size_t i = 0; i < count; ++i) {
    c.putLap({run.sessionKey, run.sessionType, static_cast<int32_t>(i), laps[i]});
  }
}

void TZentorEvent::recordRun(int32_t id, int32_t sessionKey, int32_t bestLap, int32_t position,
                             int32_t points, int32_t sessionType, int32_t lapSum,
                             int32_t lapCount, const std::vector<int32_t>& laps, double bonusK,
                             int32_t correctedPosition) {
  TEventCompetitor* c = findCompetitor(id);
  if (c == nullptr) return;
  putRun(*c, {sessionKey, bestLap, position, points, sessionType,
              lapSum, lapCount, bonusK, correctedPosition},
         laps);
  changed(true);
}

void TZentorEvent::removeRun(int32_t id, int32_t sessionKey) {
  TEventCompetitor* c = findCompetitor(id);
  if (c == nullptr) return;
  c->removeRun(sessionKey);
  changed(false);
}

int32_t TZentorEvent::qualValueOfRun(const TEventCompetitor& c, const TRaceRunItem& run) const {
  if (qualMode == 0) return run.bestLap;
  return c.runLapSum(run.sessionKey, qualSumLapCount);
}

bool TZentorEvent::rescoreRaw(TEventCompetitor& c, int32_t sessionType) {
  bool touched = false;
  if (isQualificationKind(sessionType)) {
    touched = c.qualResult != 0;
    c.qualResult = 0;
  } else if (isQualificationRerun(sessionType)) {
    touched = c.extraQualResult != 0;
    c.extraQualResult = 0;
  } else if (sessionType == 6 || sessionType == 7) {
    c.extraPoints = 0;
  }
  for (const TRaceRunItem& run : c.runs) {
    if (isQualificationKind(run.sessionType)) {
      touched |= putQualification(c, qualValueOfRun(c, run), false);
    } else if (isQualificationRerun(run.sessionType)) {
      touched |= putExtraQualification(c, qualValueOfRun(c, run), false);
    }
  }
  // Left without any time, it no longer belongs in the qualification.
  if (c.qualResult == 0 && c.extraQualResult == 0 &&
      std::find(qualList.begin(), qualList.end(), &c) != qualList.end()) {
    removeFromList(qualList, &c);
    touched = true;
  }
  return touched;
}

void TZentorEvent::rescoreKind(int32_t id, int32_t sessionType) {
  TEventCompetitor* c = findCompetitor(id);
  if (c == nullptr) return;
  changed(rescoreRaw(*c, sessionType));
}

// ------------------------------------------------------ karts and sessions

int32_t TZentorEvent::kartIdAt(int32_t i) const {
  if (i < 0 || i >= kartCount()) return -1;
  return kartIds[static_cast<size_t>(i)];
}

void TZentorEvent::addKart(int32_t kartId) {
  if (std::find(kartIds.begin(), kartIds.end(), kartId) != kartIds.end()) return;
  kartIds.push_back(kartId);
  for (auto& s : sessions) {
    while (s->slots.size() < kartIds.size()) {
      s->slots.push_back({-1, kartIds[s->slots.size()], 0});
    }
  }
  writeThroughNow();
}

TSessionsListItem* TZentorEvent::sessionAt(int32_t index) const {
  if (index < 0 || index >= sessionCount()) return nullptr;
  return sessions[static_cast<size_t>(index)].get();
}

int32_t TZentorEvent::indexOfSession(const TSessionsListItem* item) const {
  for (size_t i = 0; i < sessions.size(); ++i) {
    if (sessions[i].get() == item) return static_cast<int32_t>(i);
  }
  return -1;
}

TSessionsListItem* TZentorEvent::addSession(int32_t afterIndex, int32_t key) {
  auto item = std::make_unique<TSessionsListItem>();
  if (key == -1) {
    item->key = ++lastSessionKey;
  } else {
    item->key = key;
    lastSessionKey = std::max(lastSessionKey, key);
  }
  for (const int32_t kart : kartIds) item->slots.push_back({-1, kart, 0});
  item->setPointsScheme(defaultScheme(kartIds.size()));
  TSessionsListItem* added = item.get();
  size_t at = 0;
  if (!sessions.empty()) {
    const int32_t clamped = std::clamp(afterIndex, -1, sessionCount() - 1);
    at = static_cast<size_t>(clamped + 1);
  }
  sessions.insert(sessions.begin() + static_cast<std::ptrdiff_t>(at), std::move(item));
  writeThroughNow();
  return added;
}

void TZentorEvent::recountSlots(TEventCompetitor& c) {
  int32_t count = 0;
  for (const auto& s : sessions) {
    for (const auto& slot : s->slots) {
      if (slot.competitorId == c.id) ++count;
    }
  }
  c.slotCount = count;
}

int32_t TZentorEvent::dropCompetitors(int32_t sessionIndex, const std::vector<int32_t>& ids) {
  if (sessionAt(sessionIndex) == nullptr) return 0;
  std::vector<TEventCompetitor*> waiting;
  for (const int32_t id : ids) {
    TEventCompetitor* c = findCompetitor(id);
    if (c == nullptr || std::find(waiting.begin(), waiting.end(), c) != waiting.end()) continue;
    bool seated = false;
    for (int32_t s = sessionIndex; s < sessionCount() && !seated; ++s) {
      seated = sessions[static_cast<size_t>(s)]->slotOf(id) != -1;
    }
    if (!seated) waiting.push_back(c);
  }
  size_t next = 0;
  for (int32_t s = sessionIndex; s < sessionCount() && next < waiting.size(); ++s) {
    for (auto& slot : sessions[static_cast<size_t>(s)]->slots) {
      if (next == waiting.size()) break;
      if (slot.competitorId != -1) continue;
      slot.competitorId = waiting[next]->id;
      recountSlots(*waiting[next]);
      ++next;
    }
  }
  changed(false);
  return static_cast<int32_t>(next);
}

void TZentorEvent::recountSeats(int32_t competitorId) {
  if (TEventCompetitor* c = findCompetitor(competitorId)) recountSlots(*c);
}

void TZentorEvent::deleteSession(int32_t index) {
  TSessionsListItem* s = sessionAt(index);
  if (s == nullptr) return;
  const int32_t key = s->key;
  std::vector<int32_t> seated;
  for (const auto& slot : s->slots) seated.push_back(slot.competitorId);
  for (auto& c : competitors) c->removeRun(key);
  sessions.erase(sessions.begin() + index);
  for (const int32_t id : seated) {
    if (TEventCompetitor* c = findCompetitor(id)) recountSlots(*c);
  }
  if (nextSession >= sessionCount()) nextSession = -1;
  if (currentSession >= sessionCount()) currentSession = -1;
  changed(true);
}

void TZentorEvent::clearSessions() {
  sessions.clear();
  nextSession = -1;
  currentSession = -1;
  writeThroughNow();
}

void TZentorEvent::setSessionTypeOnce(int32_t index, int32_t code) {
  TSessionsListItem* s = sessionAt(index);
  if (s == nullptr || s->sessionType != -1) return;
  s->sessionType = code;
  changed(true);
}

void TZentorEvent::setSessionType(int32_t index, int32_t code) {
  TSessionsListItem* s = sessionAt(index);
  if (s == nullptr) return;
  s->sessionType = code;
  changed(true);
}

void TZentorEvent::setSessionLimit(int32_t index, int32_t limit) {
  TSessionsListItem* s = sessionAt(index);
  if (s == nullptr) return;
  s->limit = limit;
  writeThroughNow();
}

void TZentorEvent::setSessionName(int32_t index, const std::string& name) {
  TSessionsListItem* s = sessionAt(index);
  if (s == nullptr) return;
  s->name = name;
  writeThroughNow();
}

void TZentorEvent::setSessionBonus(int32_t index, double bonusK) {
  TSessionsListItem* s = sessionAt(index);
  if (s == nullptr) return;
  s->bonusK = bonusK;
  writeThroughNow();
}

void TZentorEvent::setRunBonus(int32_t index, double bonusK) {
  TSessionsListItem* s = sessionAt(index);
  if (s == nullptr) return;
  s->bonusK = bonusK;
  for (auto& c : competitors) {
    if (TRaceRunItem* run = c->findRun(s->key)) run->bonusK = bonusK;
  }
  changed(false);
}

void TZentorEvent::setSessionPointsScheme(int32_t index, const std::string& text) {
  TSessionsListItem* s = sessionAt(index);
  if (s == nullptr) return;
  s->setPointsScheme(text);
  writeThroughNow();
}

void TZentorEvent::setSessionNumber(int32_t index, int32_t n) {
  TSessionsListItem* s = sessionAt(index);
  if (s == nullptr) return;
  s->number = n;
  writeThroughNow();
}

void TZentorEvent::moveSession(int32_t from, int32_t to) {
  if (sessionAt(from) == nullptr || sessionAt(to) == nullptr || from == to) return;
  auto item = std::move(sessions[static_cast<size_t>(from)]);
  sessions.erase(sessions.begin() + from);
  sessions.insert(sessions.begin() + to, std::move(item));
  writeThroughNow();
}

void TZentorEvent::clearSeats(const std::vector<int32_t>& indices) {
  if (indices.empty()) {
    for (auto& c : competitors) c->slotCount = 0;
    for (auto& s : sessions) {
      for (auto& slot : s->slots) slot.competitorId = -1;
    }
    return;
  }
  for (const int32_t index : indices) {
    TSessionsListItem* s = sessionAt(index);
    if (s == nullptr) continue;
    for (auto& slot : s->slots) {
      if (TEventCompetitor* c = findCompetitor(slot.competitorId)) {
        c->removeRun(s->key);
        c->slotCount = std::max(0, c->slotCount - 1);
      }
      slot.competitorId = -1;
    }
  }
  rankResults();
}

bool TZentorEvent::dropRunAndRescore(int32_t competitorId, const TSessionsListItem& s) {
  TEventCompetitor* c = findCompetitor(competitorId);
  if (c == nullptr) return false;
  c->removeRun(s.key);
  return rescoreRaw(*c, s.sessionType);
}

bool TZentorEvent::rebuildRunFromStore(TEventCompetitor& c, const TSessionsListItem& s,
                                       int32_t slotIndex) {
  if (database_ == nullptr || s.dbSessionId == -1) return false;
  if (slotIndex < 0 || slotIndex >= static_cast<int32_t>(s.slots.size())) return false;
  std::recursive_mutex lock;
  TSession stored(database_, karts_, 0, 0, nullptr, 2, {}, kNoLapLimit, kNoTimeLimit, 0, &lock,
                  nullptr);
  if (stored.loadFromDatabase(s.dbSessionId) != 0) return false;
  SessionHold hold(stored);
  TParticipant* p = stored.assignPilot(s.slots[static_cast<size_t>(slotIndex)].kartId, c.id, c.name);
  if (p == nullptr) return false;
  database_->setSessionPilotName(s.dbSessionId, p->kartId(), p->transponderId(), c.name);
  const int32_t order = isRaceKind(s.sessionType) ? 1 : 0;
  const int32_t position = stored.positionOf(c.id, order);
  TRaceRunItem run{s.key,
                   p->bestLap(),
                   position,
                   s.pointsForPlace(position),
                   s.sessionType,
                   lapSumOf(*p, qualSumLapCount),
                   p->lapCount(),
                   s.bonusK,
                   0};
  putRun(c, run, lapTimesOf(*p));
  rescoreRaw(c, s.sessionType);
  return true;
}

void TZentorEvent::seat(int32_t sessionIndex, int32_t slotIndex, int32_t competitorId) {
  TSessionsListItem* s = sessionAt(sessionIndex);
  if (s == nullptr) return;
  TEventCompetitor* c = findCompetitor(competitorId);
  // Qualification is re-ranked only when a time changed: seating must not
  // clear the positions frozen for a race grid.
  bool qualificationTouched = false;
  bool seatedBefore = false;
  for (auto& slot : s->slots) {
    // Grid places that resolve to nobody (id 0) may fill several slots.
    if (c != nullptr && slot.competitorId == competitorId) {
      slot.competitorId = -1;
      seatedBefore = true;
    }
  }
  if (seatedBefore) qualificationTouched |= dropRunAndRescore(competitorId, *s);
  if (slotIndex >= 0 && slotIndex < static_cast<int32_t>(s->slots.size())) {
    auto& slot = s->slots[static_cast<size_t>(slotIndex)];
    const int32_t previous = slot.competitorId;
    slot.competitorId = competitorId;
    if (previous != -1 && previous != competitorId) {
      qualificationTouched |= dropRunAndRescore(previous, *s);
      if (TEventCompetitor* o = findCompetitor(previous)) recountSlots(*o);
    }
    if (c != nullptr && s->dbSessionId != -1) {
      qualificationTouched |= rebuildRunFromStore(*c, *s, slotIndex);
    }
  }
  if (c != nullptr) recountSlots(*c);
  changed(qualificationTouched);
}

void TZentorEvent::moveSeat(int32_t fromSession, int32_t fromSlot, int32_t toSession,
                            int32_t toSlot) {
  TSessionsListItem* s1 = sessionAt(fromSession);
  TSessionsListItem* s2 = sessionAt(toSession);
  if (s1 == nullptr || s2 == nullptr) return;
  if (fromSlot < 0 || fromSlot >= static_cast<int32_t>(s1->slots.size())) return;
  if (toSlot < 0 || toSlot >= static_cast<int32_t>(s2->slots.size())) return;
  if (s1 == s2 && fromSlot == toSlot) return;
  auto& source = s1->slots[static_cast<size_t>(fromSlot)];
  auto& target = s2->slots[static_cast<size_t>(toSlot)];
  const int32_t d = target.competitorId;
  const int32_t m = source.competitorId;
  bool qualificationTouched = false;
  if (d != -1) qualificationTouched |= dropRunAndRescore(d, *s2);
  // The mover's old result no longer stands; re-scoring its kind keeps its
  // qualification figures true to the runs it still has.
  if (m != -1) qualificationTouched |= dropRunAndRescore(m, *s1);
  source.competitorId = -1;
  if (m != -1) {
    // A competitor sits once per session.
    for (auto& slot : s2->slots) {
      if (slot.competitorId == m) slot.competitorId = -1;
    }
  }
  target.competitorId = m;
  if (TEventCompetitor* mover = findCompetitor(m)) {
    if (s2->dbSessionId != -1) qualificationTouched |= rebuildRunFromStore(*mover, *s2, toSlot);
    recountSlots(*mover);
  }
  if (TEventCompetitor* displaced = findCompetitor(d)) recountSlots(*displaced);
  changed(qualificationTouched);
}

// ---------------------------------------------------------------------- teams

TTeam* TZentorEvent::teamAt(int32_t i) const {
  if (i < 0 || i >= teamCount()) return nullptr;
  return teams[static_cast<size_t>(i)].get();
}

TTeam* TZentorEvent::addTeam(const std::string& name, bool saveNow) {
  auto team = std::make_unique<TTeam>();
  team->name = name;
  team->resultType = teamResultType;
  team->resultLapCount = teamResultLapCount;
  TTeam* added = team.get();
  teams.push_back(std::move(team));
  if (saveNow) {
    sortTeams(-1);
    writeThroughNow();
  }
  return added;
}

void TZentorEvent::renameTeam(int32_t i, const std::string& text) {
  TTeam* team = teamAt(i);
  if (team == nullptr) return;
  team->name = text;
  sortTeams(-1);
  writeThroughNow();
}

void TZentorEvent::deleteTeam(int32_t i) {
  TTeam* team = teamAt(i);
  if (team == nullptr) return;
  for (TEventCompetitor* member : team->members) member->team = nullptr;
  teams.erase(teams.begin() + i);
}

void TZentorEvent::setTeam(int32_t competitorIndex, int32_t teamIndex) {
  TEventCompetitor* c = competitorAt(competitorIndex);
  if (c == nullptr) return;
  for (auto& team : teams) removeFromList(team->members, c);
  c->team = nullptr;
  if (TTeam* team = teamAt(teamIndex)) {
    team->members.push_back(c);
    c->team = team;
  }
  changed(false);
}

void TZentorEvent::setTeamResultType(int32_t type, int32_t lapCount) {
  teamResultType = type;
  teamResultLapCount = lapCount;
  for (auto& team : teams) {
    team->resultType = type;
    team->resultLapCount = lapCount;
  }
  sortTeams(-1);
  writeThroughNow();
}

void TZentorEvent::sortTeams(int32_t mode) {
  if (mode == 1) teamOrderByName = true;
  if (mode == 3) teamOrderByName = false;
  std::vector<TTeam*> order;
  for (auto& team : teams) order.push_back(team.get());
  if (teamOrderByName) {
    sortByComparison(order, [](const TTeam& a, const TTeam& b) { return compareNames(a.name, b.name); });
  } else {
    std::vector<std::pair<TTeam*, int32_t>> keyed;
    for (TTeam* team : order) keyed.emplace_back(team, teamResult(*team));
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.second < b.second; });
    for (size_t i = 0; i < keyed.size(); ++i) order[i] = keyed[i].first;
  }
  std::vector<std::unique_ptr<TTeam>> sorted;
  for (TTeam* team : order) {
    for (auto& owned : teams) {
      if (owned.get() == team) sorted.push_back(std::move(owned));
    }
  }
  teams = std::move(sorted);
}

int32_t TZentorEvent::memberLapSumValue(const TEventCompetitor& c, int32_t n) const {
  const int32_t correction = c.weightCorrection();
  const auto& laps = c.laps;
  int32_t best = 0;
  size_t i = 0;
  while (i < laps.size()) {
    if (!isQualificationKind(laps[i].sessionType)) {
      ++i;
      continue;
    }
    const int32_t key = laps[i].sessionKey;
    size_t window = static_cast<size_t>(n);
    if (n <= 0) {
      window = 0;
      while (i + window < laps.size() && laps[i + window].sessionKey == key) ++window;
    }
    int64_t sum = 0;
    bool whole = true;
    size_t j = i;
    for (size_t taken = 0; taken < window; ++taken, ++j) {
      if (j >= laps.size() || laps[j].sessionKey != key) {
        whole = false;
        break;
      }
      sum += static_cast<int64_t>(laps[j].lapTime) + correction;
    }
    const int32_t value = truncToInt(static_cast<double>(sum));
    if (whole && value != 0 && (best == 0 || value < best)) best = value;
    i = std::max(j, i + 1);
  }
  return best;
}

int32_t TZentorEvent::teamResult(const TTeam& team) const {
  if (team.resultType == 0) {
    int64_t sum = 0;
    for (const TEventCompetitor* member : team.members) {
      sum += memberLapSumValue(*member, team.resultLapCount);
    }
    return truncToInt(static_cast<double>(sum));
  }
  if (team.resultType == 2) {
    int32_t points = 0;
    for (const TEventCompetitor* member : team.members) {
      points = truncToInt(points + member->totalPoints() + member->penalty);
    }
    return -points;
  }
  return 0;
}

std::string TZentorEvent::teamResultText(const TTeam& team) const {
  const int32_t result = teamResult(team);
  if (team.resultType == 0 || team.resultType == 1) return formatLapTime(result, 2);
  if (team.resultType == 2) return std::to_string(-static_cast<int64_t>(result));
  return std::string();
}

// --------------------------------------------------------------- running order

void TZentorEvent::setNext(int32_t index) {
  if (currentSession == -1) currentSession = index;
  nextSession = index;
  writeThroughNow();
}

void TZentorEvent::advance(int32_t n) {
  if (n != 0) {
    currentSession = nextSession;
    nextSession += n;
  }
  if (nextSession >= sessionCount()) nextSession = -1;
  writeThroughNow();
}

// ---------------------------------------------------------------------- ranking

void TZentorEvent::rankQualification() {
  for (auto& c : competitors) c->qualPos = 0;
  sortByComparison(qualList, compareQualification);
}

void TZentorEvent::rankResults() { sortByComparison(resultsList, compareResults); }

void TZentorEvent::freezeQualification() {
  rankQualification();
  int32_t position = 0;
  for (TEventCompetitor* c : qualList) c->qualPos = ++position;
}

void TZentorEvent::sortDisplay() { sortCompetitors(displayMode_); }

void TZentorEvent::sortCompetitors(int32_t mode) {
  displayMode_ = mode;
  std::vector<TEventCompetitor*> order;
  for (auto& c : competitors) order.push_back(c.get());
  switch (mode) {
    case kOrderPresent:
      sortByComparison(order, [](const TEventCompetitor& a, const TEventCompetitor& b) {
        if (a.isArrived != b.isArrived) return a.isArrived == 1 ? -1 : (b.isArrived == 1 ? 1 : 0);
        return a.id < b.id ? -1 : (a.id > b.id ? 1 : 0);
      });
      break;
    case kOrderName:
      sortByComparison(order, [](const TEventCompetitor& a, const TEventCompetitor& b) {
        return compareNames(a.name, b.name);
      });
      break;
    case kOrderNumber:
      sortByComparison(order, [](const TEventCompetitor& a, const TEventCompetitor& b) {
        const int32_t x = a.numberValue();
        const int32_t y = b.numberValue();
        return x < y ? -1 : (x > y ? 1 : 0);
      });
      break;
    case kOrderQualification: sortByComparison(order, compareQualification); break;
    case kOrderResults: sortByComparison(order, compareResults); break;
    case kOrderBestTime: sortByComparison(order, compareBestTime); break;
    case kOrderTeam:
      sortByComparison(order, [](const TEventCompetitor& a, const TEventCompetitor& b) {
        if (a.team == b.team) return compareNames(a.name, b.name);
        if (a.team == nullptr) return 1;
        if (b.team == nullptr) return -1;
        return compareNames(a.team->name, b.team->name);
      });
      break;
    default: return;
  }
  std::vector<std::unique_ptr<TEventCompetitor>> sorted;
  sorted.reserve(competitors.size());
  // Each competitor's place in the old table, to take ownership in order.
  std::vector<std::pair<TEventCompetitor*, size_t>> where;
  for (size_t i = 0; i < competitors.size(); ++i) where.emplace_back(competitors[i].get(), i);
  std::sort(where.begin(), where.end());
  for (TEventCompetitor* c : order) {
    auto it = std::lower_bound(where.begin(), where.end(), std::make_pair(c, size_t{0}));
    sorted.push_back(std::move(competitors[it->second]));
  }
  competitors = std::move(sorted);
}

void TZentorEvent::rebuildBestTimeView() {
  bestTimeView.clear();
  for (auto& c : competitors) bestTimeView.push_back(c.get());
  sortByComparison(bestTimeView, compareBestTime);
}

void TZentorEvent::rebuildPresentationView(int32_t mode) {
  presentationView.clear();
  for (auto& c : competitors) presentationView.push_back(c.get());
  if (mode == 0) sortByComparison(presentationView, compareQualification);
  if (mode == 1) sortByComparison(presentationView, compareResults);
}

void TZentorEvent::rebuildRaceTable() {
  raceTableSessions.clear();
  raceTableCompetitors.clear();
  for (auto& s : sessions) {
    if (isRaceKind(s->sessionType)) raceTableSessions.push_back(s.get());
  }
  for (auto& c : competitors) {
    c->inRaceTable = 0;
    for (const TSessionsListItem* s : raceTableSessions) {
      if (s->slotOf(c->id) != -1) c->inRaceTable = 1;
    }
    if (c->inRaceTable != 0) raceTableCompetitors.push_back(c.get());
  }
}

// ---------------------------------------------------------------------- scoring

bool TZentorEvent::scoreFinishedSession(TSession& live, int32_t preparedType, bool asItStands) {
  TSessionsListItem* planned = nullptr;
  if (indexOfSession(live.eventSession()) != -1) planned = live.eventSession();
  const int32_t key = planned != nullptr ? planned->key : -1;
  const int32_t type = planned != nullptr ? live.runType() : -1;
  const double bonus = planned != nullptr ? planned->bonusK : 1.0;
  const int32_t kind = planned != nullptr ? type : preparedType;
  const int32_t n = qualSumLapCount;
  auto points = [&](int32_t place) { return planned != nullptr ? planned->pointsForPlace(place) : 0; };

  SessionHold hold(live);
  const int32_t count = live.participantCount();
  auto qValue = [&](const TParticipant& p) { return qualMode == 0 ? p.bestLap() : lapSumOf(p, n); };
  auto runOf = [&](const TParticipant& p, int32_t position, int32_t pts) {
    return TRaceRunItem{key, p.bestLap(), position, pts, type, lapSumOf(p, n), p.lapCount(), bonus, 0};
  };
  auto markRun = [&]() {
    if (planned != nullptr) planned->dbSessionId = live.sessionId();
  };

  if (kind == 0 || kind == 2 || kind == 8 || kind == 9) {
    const bool qualification = kind == 0 || kind == 2;
    for (int32_t i = 0; i < count; ++i) {
      const TParticipant* p = live.participantAt(i, 0);
      TEventCompetitor* c = findCompetitor(p->competitorId());
      if (c == nullptr) continue;
      if (qualification) putQualification(*c, qValue(*p), false);
      putRun(*c, runOf(*p, i + 1, 0), lapTimesOf(*p));
    }
    markRun();
    changed(true);
    return true;
  }
  if (kind == 1 || kind == 3 || kind == 6 || kind == 7) {
    const TParticipant* leader = live.participantAt(0, 1);
    if (leader == nullptr) return true;
    const bool lapLimited = kind == 1 || kind == 6;
    if (lapLimited && leader->lapCount() < live.lapLimit() && !asItStands) return false;
    for (int32_t i = 0; i < count; ++i) {
      const TParticipant* p = live.participantAt(i, 1);
      TEventCompetitor* c = findCompetitor(p->competitorId());
      if (c == nullptr) continue;
      putRun(*c, runOf(*p, i + 1, points(i + 1)), lapTimesOf(*p));
    }
    markRun();
    changed(true);
    return true;
  }
  if (kind == 4 || kind == 5) {
    for (int32_t i = 0; i < count; ++i) {
      const TParticipant* p = live.participantAt(i, 0);
      TEventCompetitor* c = findCompetitor(p->competitorId());
      if (c == nullptr) continue;
      putExtraQualification(*c, qValue(*p), false);
    }
    markRun();
    changed(true);
  }
  return true;
}

int TZentorEvent::recomputeQualification(int32_t mode, const std::string& lapCountText) {
  int32_t n = 0;
  if (!parseWholeInt(lapCountText, n)) return -1;
  qualMode = mode;
  qualSumLapCount = n;
  const bool anyQualification =
      std::any_of(sessions.begin(), sessions.end(),
                  [](const auto& s) { return isQualificationKind(s->sessionType); });
  if (!anyQualification) {
    // The mode itself belongs to the file.
    writeThroughNow();
    return 0;
  }
  qualList.clear();
  for (auto& c : competitors) {
    c->qualResult = 0;
    c->extraQualResult = 0;
    c->qualPos = 0;
    c->qualPoints = 0;
  }
  for (const auto& s : sessions) {
    const bool qualification = isQualificationKind(s->sessionType);
    const bool rerun = isQualificationRerun(s->sessionType);
    if ((!qualification && !rerun) || s->dbSessionId == -1 || database_ == nullptr) continue;
    std::recursive_mutex lock;
    TSession stored(database_, karts_, 0, 0, nullptr, 2, {}, kNoLapLimit, kNoTimeLimit, 0, &lock,
                    nullptr);
    if (stored.loadFromDatabase(s->dbSessionId) != 0) continue;
    SessionHold hold(stored);
    for (int32_t i = 0; i < stored.participantCount(); ++i) {
      const TParticipant* p = stored.participantAt(i, 0);
      int32_t seatedId = -1;
      for (const auto& slot : s->slots) {
        if (slot.kartId == p->kartId()) {
          seatedId = slot.competitorId;
          break;
        }
      }
      TEventCompetitor* c = findCompetitor(seatedId);
      if (c == nullptr) continue;
      const int32_t value = qualMode == 0 ? p->bestLap() : lapSumOf(*p, n);
      if (qualification) {
        putQualification(*c, value, false);
      } else {
        putExtraQualification(*c, value, false);
      }
    }
  }
  changed(true);
  return 0;
}

void TZentorEvent::correctPosition(int32_t sessionIndex, int32_t competitorId, int32_t value) {
  TSessionsListItem* s = sessionAt(sessionIndex);
  TEventCompetitor* c = findCompetitor(competitorId);
  if (s == nullptr || c == nullptr) return;
  if (c->findRun(s->key) == nullptr) {
    putRun(*c, {s->key, 0, 0, 0, s->sessionType, 0, 0, s->bonusK, 0}, {});
  }
  auto placeOf = [](const TRaceRunItem& r) {
    return r.correctedPosition != 0 ? r.correctedPosition : r.position;
  };
  if (value != 0) {
    TRaceRunItem* own = c->findRun(s->key);
    const int32_t old = placeOf(*own);
    own->correctedPosition = value;
    own->points = s->pointsForPlace(value);
    for (const auto& slot : s->slots) {
      TEventCompetitor* other = findCompetitor(slot.competitorId);
      if (other == nullptr || other == c) continue;
      TRaceRunItem* run = other->findRun(s->key);
      if (run == nullptr) continue;
      int32_t m = placeOf(*run);
      if (m == 0 || (old == 0 && m != value)) continue;
      if (old < m) --m;
      if (m >= value) ++m;
      run->correctedPosition = m;
      run->points = s->pointsForPlace(m);
    }
  } else {
    for (const auto& slot : s->slots) {
      TEventCompetitor* seated = findCompetitor(slot.competitorId);
      TRaceRunItem* run = seated != nullptr ? seated->findRun(s->key) : nullptr;
      if (run == nullptr) continue;
      run->correctedPosition = 0;
      run->points = s->pointsForPlace(run->position);
    }
  }
  changed(false);
}

void TZentorEvent::annulResult(int32_t sessionIndex, int32_t competitorId) {
  TSessionsListItem* s = sessionAt(sessionIndex);
  TEventCompetitor* c = findCompetitor(competitorId);
  if (s == nullptr || c == nullptr) return;
  TRaceRunItem* annulled = c->findRun(s->key);
  if (annulled == nullptr) return;
  const int32_t place = annulled->position;
  for (const auto& slot : s->slots) {
    TEventCompetitor* other = findCompetitor(slot.competitorId);
    if (other == nullptr || other == c) continue;
    TRaceRunItem* run = other->findRun(s->key);
    if (run == nullptr || run->position <= place) continue;
    run->points = s->pointsForPlace(run->position - 1);
  }
  annulled->points = 0;
  changed(false);
}

int TZentorEvent::applyWeightCorrection(const std::string& baseKg, const std::string& coefficient) {
  double base = 0;
  double k = 0;
  if (!parseDecimal(baseKg, base) || !parseDecimal(coefficient, k)) return -1;
  // The coefficient is kept as a float and the weights in tenths of a kg:
  // a value beyond them would be written as "inf" or wrap around.
  if (!std::isfinite(base) || !std::isfinite(k) || std::fabs(k) > std::numeric_limits<float>::max() ||
      std::fabs(base) > 1e6) {
    return -1;
  }
  const double baseTenths = base * 10.0;
  for (auto& c : competitors) {
    c->corrCoeff = static_cast<float>(k);
    c->normalWeight = truncToInt(baseTenths);
    if (c->qualResult != 0 && c->addWeight != 0) {
      c->extraQualResult = c->qualResult + truncToInt((baseTenths - c->addWeight) * k * 100.0);
    }
  }
  changed(true);
  return 0;
}

void TZentorEvent::removeWeightCorrection() {
  for (auto& c : competitors) {
    c->extraQualResult = 0;
    c->corrCoeff = 0.f;
    c->normalWeight = 0;
  }
  changed(true);
}

}  // namespace zz
