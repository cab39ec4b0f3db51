#include "events/TEventFile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>

#include "common/Cp1251.h"
#include "events/EventNumbers.h"
#include "events/TZentorEvent.h"

namespace zz {

namespace {

// A text value on one line: line breaks and other control characters would
// split the record, so they become spaces.
std::string fileText(const std::string& utf8) {
  std::string text = toCp1251(utf8);
  for (char& ch : text) {
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ch = ' ';
  }
  return text;
}

class Writer {
 public:
  void line(const std::string& key, const std::string& value) {
    out_ += key;
    out_ += ':';
    out_ += value;
    out_ += "\r\n";
  }
  void line(const std::string& key, int64_t value) { line(key, std::to_string(value)); }
  std::string take() { return std::move(out_); }
  void reserve(size_t n) { out_.reserve(n); }

 private:
  std::string out_;
};

std::string joined(std::initializer_list<std::string> values) {
  std::string text;
  for (const std::string& v : values) {
    if (!text.empty()) text += ',';
    text += v;
  }
  return text;
}

// Up to `wanted` comma-separated values after the key; value `realAt` (if
// any) is real, the others integers. Returns how many parsed in a row.
int scanValues(std::string_view value, int wanted, int realAt, double* out) {
  size_t pos = 0;
  int parsed = 0;
  while (parsed < wanted) {
    if (parsed > 0) {
      if (pos >= value.size() || value[pos] != ',') break;
      ++pos;
    }
    if (parsed == realAt) {
      double d = 0;
      if (!scanDouble(value, pos, d)) break;
      out[parsed] = d;
    } else {
      int32_t i = 0;
      if (!scanInt(value, pos, i)) break;
      out[parsed] = i;
    }
    ++parsed;
  }
  return parsed;
}

bool scanOneInt(std::string_view value, int32_t& out) {
  size_t pos = 0;
  return scanInt(value, pos, out);
}

bool scanOneDouble(std::string_view value, double& out) {
  size_t pos = 0;
  return scanDouble(value, pos, out);
}

}  // namespace

std::string TEventFile::serialize(const TZentorEvent& e) {
  Writer w;
  w.reserve(4096 + e.competitors.size() * 512);
  w.line("REGLAMENT", e.reglament);
  w.line("QUALMODE", e.qualMode);
  w.line("QUALSUMLAPN", e.qualSumLapCount);
  for (const int32_t kart : e.kartIds) w.line("KARTID", kart);
  for (const auto& c : e.competitors) {
    w.line("COMPETITOR", static_cast<uint32_t>(c->id));
    w.line("NAME", fileText(c->name));
    w.line("COMPETITORNUM", fileText(c->number));
    w.line("ADDWEIGHT", c->addWeight);
    w.line("CORRCOEFF", formatFixed(static_cast<double>(c->corrCoeff), 3));
    w.line("CLASS", c->competitorClass);
    w.line("QUALRESULT", c->qualResult);
    w.line("EXTRAQUALRESULT", c->extraQualResult);
    w.line("PENALTY", formatFixed(c->penalty, 2));
    w.line("QUALPOINTS", formatFixed(c->qualPoints, 2));
    w.line("EXTRAPOINTS", formatFixed(c->extraPoints, 2));
    // Older readers know the total by this spelling.
    w.line("POITS", formatFixed(c->totalPoints(), 2));
    w.line("CLIENTID", c->clientId);
    w.line("GROUPNUM", c->groupNum);
    w.line("ISARRIVED", c->isArrived);
    w.line("QUALPOS", c->qualPos);
    for (const TRaceRunItem& r : c->runs) {
      w.line("RACERUN", joined({std::to_string(r.sessionKey), std::to_string(r.bestLap),
                                std::to_string(r.position), std::to_string(r.points),
                                std::to_string(r.sessionType), std::to_string(r.lapSum),
                                std::to_string(r.lapCount), formatFixed(r.bonusK, 2),
                                std::to_string(r.correctedPosition)}));
    }
    for (const TRaceLapItem& l : c->laps) {
      w.line("RACELAP", joined({std::to_string(l.sessionKey), std::to_string(l.sessionType),
                                std::to_string(l.lapIndex), std::to_string(l.lapTime)}));
    }
  }
  for (const auto& s : e.sessions) {
    w.line("SESSIONTYPE", joined({std::to_string(s->sessionType), std::to_string(s->limit),
                                  std::to_string(s->key), std::to_string(s->dbSessionId),
                                  std::to_string(s->number)}));
    w.line("SESSIONBONUSK", formatFixed(s->bonusK, 2));
    w.line("SESSIONNAME", fileText(s->name));
    w.line("SESSIONPOINTSSCHEME", fileText(s->pointsSchemeText()));
    for (const auto& slot : s->slots) {
      w.line("SESSIONCOMPETITOR", slot.competitorId);
      w.line("SESSIONKART", slot.kartId);
      w.line("STARTPOSITION", slot.startPosition);
    }
  }
  w.line("TEAMRESULTTYPE", joined({std::to_string(e.teamResultType), std::to_string(e.teamResultLapCount)}));
  for (const auto& team : e.teams) {
    w.line("TEAM", fileText(team->name));
    for (const TEventCompetitor* member : team->members) w.line("TEAMCOMPETITOR", member->id);
  }
  w.line("NEXTSESSION", e.nextSession);
  return w.take();
}

int TEventFile::readPath(TZentorEvent& event, const std::string& path, TEventFileError& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = TEventFileError{0, "Не удалось открыть файл " + path, {}};
    return -1;
  }
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0 || static_cast<uint64_t>(size) > kMaxFileBytes) {
    error = TEventFileError{0, "Файл слишком велик", {}};
    return -1;
  }
  in.seekg(0, std::ios::beg);
  std::string content(static_cast<size_t>(size), '\0');
  if (size > 0 && !in.read(content.data(), size)) {
    error = TEventFileError{0, "Не удалось прочитать файл " + path, {}};
    return -1;
  }
  return parse(event, content, error);
}

int TEventFile::parse(TZentorEvent& e, std::string_view content, TEventFileError& error) {
  error.skippedLines.clear();
  e.kartIds.clear();
  e.sessions.clear();
  e.teams.clear();
  e.competitors.clear();
  e.qualList.clear();
  e.resultsList.clear();
  e.bestTimeView.clear();
  e.presentationView.clear();
  e.lastCompetitorNumber = 0;

  TEventCompetitor* competitor = nullptr;
  TSessionsListItem* session = nullptr;
  int32_t slotCursor = -1;
  TTeam* team = nullptr;
  std::set<int32_t> competitorIds;
  std::set<int32_t> sessionKeys;

  int32_t lineNumber = 0;
  int32_t emptyLines = 0;
  size_t start = 0;
  while (start < content.size()) {
    ++lineNumber;
    auto fail = [&](const std::string& reason) {
      error = TEventFileError{lineNumber, reason, {}};
      return -1;
    };
    // A last line without its line break is taken as it is.
    const size_t found = content.find('\n', start);
    const size_t end = found == std::string_view::npos ? content.size() : found;
    if (end - start + 1 > kMaxLineBytes) return fail("Слишком длинная строка");
    std::string_view line = content.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    for (const char ch : line) {
      const unsigned char c = static_cast<unsigned char>(ch);
      if ((c < 0x20 && c != '\t') || c == 0x7F || c == 0x98) {
        return fail("Недопустимый байт в строке (не cp1251-текст)");
      }
    }
    if (line.empty()) {
      ++emptyLines;
      continue;
    }
    // A line that matches no record is skipped (and told): a newer program
    // may have written it.
    auto skip = [&]() { error.skippedLines.push_back(lineNumber); };
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      skip();
      continue;
    }
    const std::string key(line.substr(0, colon));
    const std::string_view value = line.substr(colon + 1);
    int32_t i = 0;
    double d = 0;
    auto badValue = [&]() { return fail("Неверное значение в записи " + key); };

    if (key == "REGLAMENT" || key == "QUALMODE" || key == "QUALSUMLAPN") {
      if (!scanOneInt(value, i)) return badValue();
      (key == "REGLAMENT" ? e.reglament : key == "QUALMODE" ? e.qualMode : e.qualSumLapCount) = i;
    } else if (key == "KARTID") {
      if (!scanOneInt(value, i)) return badValue();
      e.addKart(i);
    } else if (key == "COMPETITOR") {
      // Ids start at 1; 0 and -1 mean nobody in the seats.
      if (!scanOneInt(value, i) || i < 1) return badValue();
      if (!competitorIds.insert(i).second) return fail("Повторный участник " + std::to_string(i));
      if (e.competitorCount() >= TZentorEvent::kCapacity) {
        return fail("Больше " + std::to_string(TZentorEvent::kCapacity) + " участников");
      }
      auto c = std::make_unique<TEventCompetitor>();
      c->id = i;
      e.lastCompetitorId = std::max(e.lastCompetitorId, i);
      competitor = c.get();
      e.competitors.push_back(std::move(c));
    } else if (key == "NAME" || key == "COMPETITORNUM" || key == "ADDWEIGHT" ||
               key == "CORRCOEFF" || key == "CLASS" || key == "QUALRESULT" ||
               key == "EXTRAQUALRESULT" || key == "POITS" || key == "CLIENTID" ||
               key == "GROUPNUM" || key == "EXTRAPOINTS" || key == "QUALPOS" ||
               key == "PENALTY" || key == "QUALPOINTS" || key == "ISARRIVED" ||
               key == "RACERUN" || key == "RACELAP") {
      if (competitor == nullptr) continue;  // before the first competitor
      TEventCompetitor& c = *competitor;
      if (key == "NAME") {
        c.name = fromCp1251(value);
      } else if (key == "COMPETITORNUM") {
        if (scanOneInt(value, i)) {
          c.number = std::to_string(i);
          e.lastCompetitorNumber = std::max(e.lastCompetitorNumber, i);
        } else {
          c.number.clear();
        }
      } else if (key == "CORRCOEFF" || key == "POITS" || key == "EXTRAPOINTS" ||
                 key == "PENALTY" || key == "QUALPOINTS") {
        if (!scanOneDouble(value, d) || !std::isfinite(d)) return badValue();
        if (key == "CORRCOEFF") {
          // Kept as a float: beyond its range it would be written as "inf".
          if (std::fabs(d) > std::numeric_limits<float>::max()) return badValue();
          c.corrCoeff = static_cast<float>(d);
        }
        if (key == "EXTRAPOINTS") c.extraPoints = d;
        if (key == "QUALPOINTS") c.qualPoints = d;
        if (key == "PENALTY") {
          c.penalty = d;
          e.joinResultsIfScoring(c);
        }
      } else if (key == "RACERUN") {
        double v[9] = {0, 0, 0, 0, 0, 0, 0, 1.0, 0};
        const int n = scanValues(value, 9, 7, v);
        if (n == 0) return badValue();
        TRaceRunItem run;
        run.sessionKey = static_cast<int32_t>(v[0]);
        if (n >= 3) {
          run.bestLap = static_cast<int32_t>(v[1]);
          run.position = static_cast<int32_t>(v[2]);
        }
        if (n >= 4) {
          run.points = static_cast<int32_t>(v[3]);
          run.sessionType = n >= 5 ? static_cast<int32_t>(v[4]) : -1;
          run.lapSum = n >= 6 ? static_cast<int32_t>(v[5]) : 0;
          run.lapCount = n >= 7 ? static_cast<int32_t>(v[6]) : 0;
          run.bonusK = n >= 8 ? v[7] : 1.0;
          run.correctedPosition = n >= 9 ? static_cast<int32_t>(v[8]) : 0;
          e.putRun(c, run, {});
        } else {
          // The oldest forms kept a run aside from the results.
          c.putRun(run);
        }
      } else if (key == "RACELAP") {
        double v[4] = {0, 0, 0, 0};
        if (scanValues(value, 4, -1, v) != 4) return badValue();
        c.putLap({static_cast<int32_t>(v[0]), static_cast<int32_t>(v[1]),
                  static_cast<int32_t>(v[2]), static_cast<int32_t>(v[3])});
      } else {
        if (!scanOneInt(value, i)) return badValue();
        if (key == "ADDWEIGHT") c.addWeight = i;
        if (key == "CLASS") c.competitorClass = i;
        if (key == "QUALRESULT") e.putQualification(c, i, false);
        if (key == "EXTRAQUALRESULT") c.extraQualResult = i;
        if (key == "CLIENTID") c.clientId = i;
        if (key == "GROUPNUM") c.groupNum = i;
        if (key == "QUALPOS") c.qualPos = i;
        if (key == "ISARRIVED") c.isArrived = i;
      }
    } else if (key == "SESSIONTYPE") {
      double v[5] = {0, 0, 0, -1, 0};
      const int n = scanValues(value, 5, -1, v);
      if (n == 0) return badValue();
      auto s = std::make_unique<TSessionsListItem>();
      s->sessionType = static_cast<int32_t>(v[0]);
      s->limit = n >= 2 ? static_cast<int32_t>(v[1]) : 0;
      if (n >= 3) {
        s->key = static_cast<int32_t>(v[2]);
        e.lastSessionKey = std::max(e.lastSessionKey, s->key);
      } else {
        s->key = ++e.lastSessionKey;
      }
      if (!sessionKeys.insert(s->key).second) {
        return fail("Повторный ключ заезда " + std::to_string(s->key));
      }
      s->dbSessionId = n >= 4 ? static_cast<int32_t>(v[3]) : -1;
      s->number = n >= 5 ? static_cast<int32_t>(v[4]) : e.sessionCount() + 1;
      for (const int32_t kart : e.kartIds) s->slots.push_back({-1, kart, 0});
      std::string scheme;
      for (size_t k = e.kartIds.size(); k > 0; --k) {
        if (!scheme.empty()) scheme += ',';
        scheme += std::to_string(k - 1);
      }
      s->setPointsScheme(scheme);
      session = s.get();
      slotCursor = -1;
      e.sessions.push_back(std::move(s));
    } else if (key == "SESSIONBONUSK" || key == "SESSIONPOINTSSCHEME" || key == "SESSIONNAME" ||
               key == "SESSIONCOMPETITOR" || key == "SESSIONKART" || key == "STARTPOSITION") {
      if (session == nullptr) continue;  // before the first planned session
      if (key == "SESSIONBONUSK") {
        if (!scanOneDouble(value, d)) return badValue();
        session->bonusK = d;
      } else if (key == "SESSIONPOINTSSCHEME") {
        session->setPointsScheme(fromCp1251(value));
      } else if (key == "SESSIONNAME") {
        if (!value.empty()) session->name = fromCp1251(value);
      } else {
        if (!scanOneInt(value, i)) return badValue();
        if (key == "SESSIONCOMPETITOR") {
          ++slotCursor;
          if (slotCursor >= static_cast<int32_t>(session->slots.size())) continue;
          session->slots[static_cast<size_t>(slotCursor)].competitorId = i;
          if (TEventCompetitor* c = e.findCompetitor(i)) ++c->slotCount;
        } else if (slotCursor >= 0 && slotCursor < static_cast<int32_t>(session->slots.size())) {
          auto& slot = session->slots[static_cast<size_t>(slotCursor)];
          (key == "SESSIONKART" ? slot.kartId : slot.startPosition) = i;
        }
      }
    } else if (key == "TEAMCOMPETITOR") {
      if (!scanOneInt(value, i)) return badValue();
      TEventCompetitor* c = e.findCompetitor(i);
      if (team == nullptr || c == nullptr) continue;
      for (auto& t : e.teams) e.removeFromList(t->members, c);
      team->members.push_back(c);
      c->team = team;
    } else if (key == "TEAMRESULTTYPE") {
      double v[2] = {0, 0};
      const int n = scanValues(value, 2, -1, v);
      if (n == 0) return badValue();
      e.teamResultType = static_cast<int32_t>(v[0]);
      if (n == 2) e.teamResultLapCount = static_cast<int32_t>(v[1]);
    } else if (key == "TEAM") {
      team = e.addTeam(fromCp1251(value), false);
    } else if (key == "NEXTSESSION") {
      if (!scanOneInt(value, i)) return badValue();
      e.nextSession = i;
    } else {
      skip();
    }
  }
  // Nothing understood at all: this is no event file.
  const int32_t understood = lineNumber - static_cast<int32_t>(error.skippedLines.size());
  if (!error.skippedLines.empty() && understood <= emptyLines) {
    error = TEventFileError{error.skippedLines.front(),
                            "Это не файл соревнования: ни одной известной записи", {}};
    return -1;
  }
  // A next session that is not in the list would start nothing.
  if (e.nextSession < -1 || e.nextSession >= e.sessionCount()) e.nextSession = -1;
  e.rankQualification();
  e.rankResults();
  e.rebuildBestTimeView();
  e.sortTeams(-1);
  e.currentSession = e.nextSession;
  return 0;
}

}  // namespace zz
