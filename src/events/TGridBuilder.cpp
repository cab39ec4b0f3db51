#include "events/TGridBuilder.h"

#include <chrono>
#include <numeric>

#include "events/EventNumbers.h"
#include "events/TZentorEvent.h"

namespace zz {

namespace {

// Every change of a build is ranked and written once, at its end.
class BatchScope {
 public:
  explicit BatchScope(TZentorEvent& e) : e_(e) { e_.beginBatch(); }
  ~BatchScope() { e_.endBatch(); }
  BatchScope(const BatchScope&) = delete;
  BatchScope& operator=(const BatchScope&) = delete;

 private:
  TZentorEvent& e_;
};

std::string kartsMessage(int32_t karts) {
  return "Должно быть не меньше " + std::to_string(karts) + " машин в сетке";
}

TGridResult refused(const std::string& message, std::vector<std::pair<int32_t, int32_t>> posts = {}) {
  return {TGridOutcome::kRefused, message, std::move(posts)};
}

TGridResult ask(TGridOutcome question) { return {question, std::string(), {}}; }

TGridResult nothing(std::vector<std::pair<int32_t, int32_t>> posts = {}) {
  return {TGridOutcome::kNothingBuilt, std::string(), std::move(posts)};
}

std::string joinScheme(const std::vector<int32_t>& values) {
  std::string text;
  for (const int32_t v : values) {
    if (!text.empty()) text += ',';
    text += std::to_string(v);
  }
  return text;
}

int32_t ceilDiv(int32_t a, int32_t b) { return (a + b - 1) / b; }

}  // namespace

TGridBuilder::TGridBuilder(TZentorEvent& event, uint32_t seed)
    : event_(event),
      random_(seed != 0 ? seed
                        : static_cast<uint32_t>(
                              std::chrono::steady_clock::now().time_since_epoch().count())) {}

TStageSettings TGridBuilder::semiFinalDefaults(int32_t kartCount) {
  return {std::to_string(kartCount), "3", "1", "1.0"};
}

TStageSettings TGridBuilder::finalDefaults(int32_t kartCount) {
  return {std::to_string(kartCount), "3", "1", "1.5"};
}

const TRotationTable* TGridBuilder::fixedTable(TGridType type, int32_t& width, int32_t& places) {
  switch (type) {
    case TGridType::k13x4: width = 4; places = 13; return &rotationTable13x4();
    case TGridType::k16x4: width = 4; places = 16; return &rotationTable16x4();
    case TGridType::k16x6: width = 6; places = 16; return &rotationTable16x6();
    case TGridType::k11x5: width = 5; places = 11; return &rotationTable11x5();
    case TGridType::k21x5: width = 5; places = 21; return &rotationTable21x5();
    case TGridType::k16x4Raf: width = 4; places = 16; return &rotationTable16x4Raf();
    default: return nullptr;
  }
}

std::vector<int32_t> TGridBuilder::displayIds(size_t count) const {
  std::vector<int32_t> ids;
  for (const auto& c : event_.competitors) {
    if (ids.size() == count) break;
    ids.push_back(c->id);
  }
  return ids;
}

std::string TGridBuilder::descendingScheme(int32_t top) const {
  std::vector<int32_t> values;
  for (int32_t v = top; v >= 0; --v) values.push_back(v);
  return joinScheme(values);
}

int32_t TGridBuilder::appendSession(int32_t type, int32_t limit, int32_t number,
                                    const std::string& scheme) {
  TSessionsListItem* s = event_.addSession(event_.sessionCount() - 1, -1);
  s->sessionType = type;
  s->limit = limit;
  s->number = number;
  if (!scheme.empty()) s->setPointsScheme(scheme);
  return event_.sessionCount() - 1;
}

TGridResult TGridBuilder::buildQualificationGrid(const TGridDecisions& decisions, bool shuffleIds,
                                                 const TFinish& finish) {
  if (event_.sessionCount() > 0) {
    if (!decisions.clearSessions.has_value()) return ask(TGridOutcome::kAskClearSessions);
    if (!*decisions.clearSessions) return nothing();
  }
  const size_t karts = event_.kartIds.size();
  if (karts == 0) return nothing();
  BatchScope batch(event_);
  event_.clearQualification();
  event_.clearResults();
  event_.clearSessions();
  std::vector<int32_t> ids = displayIds(event_.competitors.size());
  if (shuffleIds) shuffle(ids);
  int32_t number = 0;
  for (size_t start = 0; start < ids.size(); start += karts) {
    const int32_t index = appendSession(finish.byTime ? kRunQualTime : kRunQualLaps, finish.limit,
                                        ++number, std::string());
    for (size_t slot = 0; slot < karts && start + slot < ids.size(); ++slot) {
      event_.seat(index, static_cast<int32_t>(slot), ids[start + slot]);
    }
  }
  event_.setCurrent(0);
  event_.setNext(0);
  event_.setDisplayMode(TZentorEvent::kOrderNone);
  return {TGridOutcome::kBuilt, std::string(), {{1, 0}, {0, 0}}};
}

TGridResult TGridBuilder::buildRaceGrid(const TGridDecisions& decisions,
                                        const std::optional<TRaceGridChoice>& choice) {
  const bool hadSessions = event_.sessionCount() > 0;
  if (hadSessions) {
    if (!decisions.clearSessions.has_value()) return ask(TGridOutcome::kAskClearSessions);
    if (!*decisions.clearSessions) return nothing();
  }
  const std::vector<std::pair<int32_t, int32_t>> posts = {{0, 2}, {1, 0}};
  const int32_t karts = event_.kartCount();
  const int32_t qualified = static_cast<int32_t>(event_.qualList.size());

  // What the chosen grid needs, checked before anything changes so that the
  // questions come first.
  std::string refusal;
  bool buildable = choice.has_value();
  int32_t placesNeeded = 0;
  int32_t width = 0;
  int32_t places = 0;
  const TRotationTable* table = nullptr;
  if (choice.has_value()) {
    table = fixedTable(choice->type, width, places);
    if (table != nullptr) {
      if (karts < width) refusal = kartsMessage(width);
      placesNeeded = places;
    } else if (choice->type == TGridType::kGroups || choice->type == TGridType::kMixedGroups) {
      const TGroupsChoice& g = choice->groups;
      if (g.groupSize < 1 || g.groupCount < 1) buildable = false;
      else if (karts < g.groupSize) refusal = kartsMessage(g.groupSize);
      placesNeeded = g.groupSize * g.groupCount;
    } else if (choice->type == TGridType::kRandom) {
      const int32_t count = choice->randomCount;
      if (count > event_.competitorCount()) {
        refusal = "Ошибка: количество участников больше зарегистрированного";
      } else if (count <= 0 || karts == 0 || karts > count) {
        buildable = false;
      }
      placesNeeded = count;
    } else {
      buildable = false;
    }
  }
  if (buildable && refusal.empty() && qualified < placesNeeded &&
      !decisions.randomPlacement.has_value()) {
    return ask(TGridOutcome::kAskRandomPlacement);
  }

  BatchScope batch(event_);
  event_.freezeQualification();
  if (hadSessions) {
    for (auto& c : event_.competitors) c->slotCount = 0;
    event_.clearResults();
    event_.clearSessions();
  }
  if (!refusal.empty()) return refused(refusal, posts);
  if (!buildable) return nothing(posts);

  const bool random = qualified < placesNeeded && decisions.randomPlacement.value_or(false);
  TGridResult result;
  if (table != nullptr) {
    result = tableGridUnchecked(*table, width, places, choice->finish, choice->byNumbers, random);
  } else if (choice->type == TGridType::kRandom) {
    result = buildRandomGrid(choice->randomCount, choice->finish, decisions);
  } else {
    result = groupsUnchecked(choice->type == TGridType::kMixedGroups, choice->groups,
                             choice->finish, random);
  }
  if (result.outcome == TGridOutcome::kBuilt) event_.sortCompetitors(TZentorEvent::kOrderQualification);
  result.posts = posts;
  return result;
}

TGridResult TGridBuilder::buildTableGrid(const TRotationTable& table, int32_t width,
                                         int32_t places, const TFinish& finish, bool byNumbers,
                                         const TGridDecisions& decisions) {
  if (event_.kartCount() < width) return refused(kartsMessage(width));
  const bool short_ = static_cast<int32_t>(event_.qualList.size()) < places;
  if (short_ && !decisions.randomPlacement.has_value()) return ask(TGridOutcome::kAskRandomPlacement);
  BatchScope batch(event_);
  return tableGridUnchecked(table, width, places, finish, byNumbers,
                            short_ && *decisions.randomPlacement);
}

TGridResult TGridBuilder::tableGridUnchecked(const TRotationTable& table, int32_t width,
                                             int32_t places, const TFinish& finish,
                                             bool byNumbers, bool random) {
  // placeIds[p] is the competitor of place p (1-based); 0 = nobody.
  std::vector<int32_t> placeIds(static_cast<size_t>(places) + 1, 0);
  if (random) {
    std::vector<int32_t> ids =
        displayIds(static_cast<size_t>(std::min(places, event_.competitorCount())));
    ids.resize(static_cast<size_t>(places), 0);
    shuffle(ids);
    for (int32_t p = 1; p <= places; ++p) placeIds[static_cast<size_t>(p)] = ids[static_cast<size_t>(p - 1)];
  } else {
    for (int32_t p = 1; p <= places; ++p) {
      int32_t id = 0;
      if (byNumbers) {
        id = event_.findByNumber(p);
      } else if (p - 1 < static_cast<int32_t>(event_.qualList.size())) {
        id = event_.qualList[static_cast<size_t>(p - 1)]->id;
      }
      placeIds[static_cast<size_t>(p)] = id;
    }
  }
  const std::string scheme = descendingScheme(width - 1);
  int32_t first = -1;
  int32_t run = 0;
  for (const auto& row : table) {
    const int32_t index = appendSession(finish.byTime ? kRunRaceTime : kRunRaceLaps, finish.limit,
                                        ++run, scheme);
    if (first == -1) first = index;
    for (size_t slot = 0; slot < row.size() && static_cast<int32_t>(slot) < width; ++slot) {
      const int32_t place = row[slot];
      const int32_t id = place >= 1 && place <= places ? placeIds[static_cast<size_t>(place)] : 0;
      event_.seat(index, static_cast<int32_t>(slot), id);
    }
  }
  if (first != -1) event_.setNext(first);
  return {TGridOutcome::kBuilt, std::string(), {}};
}

TGridResult TGridBuilder::buildRandomGrid(int32_t count, const TFinish& finish,
                                          const TGridDecisions& decisions) {
  if (count > event_.competitorCount()) {
    return refused("Ошибка: количество участников больше зарегистрированного");
  }
  const int32_t karts = event_.kartCount();
  if (count <= 0 || karts == 0 || karts > count) return nothing();
  const bool short_ = static_cast<int32_t>(event_.qualList.size()) < count;
  if (short_ && !decisions.randomPlacement.has_value()) return ask(TGridOutcome::kAskRandomPlacement);

  std::vector<int32_t> offsets(static_cast<size_t>(count));
  std::iota(offsets.begin(), offsets.end(), 0);
  shuffle(offsets);
  // Column c is the sequence (i + offsets[c]) mod C: every place once per
  // column, and distinct offsets keep the places of a row distinct.
  std::vector<std::vector<int32_t>> columns(static_cast<size_t>(karts));
  for (int32_t c = 0; c < karts; ++c) {
    for (int32_t i = 0; i < count; ++i) {
      columns[static_cast<size_t>(c)].push_back((i + offsets[static_cast<size_t>(c)]) % count);
    }
  }
  shuffle(columns);
  TRotationTable table(static_cast<size_t>(count));
  for (int32_t r = 0; r < count; ++r) {
    for (int32_t c = 0; c < karts; ++c) {
      table[static_cast<size_t>(r)].push_back(columns[static_cast<size_t>(c)][static_cast<size_t>(r)] + 1);
    }
  }
  shuffle(table);
  BatchScope batch(event_);
  return tableGridUnchecked(table, karts, count, finish, false,
                            short_ && *decisions.randomPlacement);
}

TGridResult TGridBuilder::buildGroups(bool mixed, const TGroupsChoice& choice,
                                      const TFinish& finish, const TGridDecisions& decisions) {
  if (choice.groupSize < 1 || choice.groupCount < 1) return nothing();
  if (event_.kartCount() < choice.groupSize) return refused(kartsMessage(choice.groupSize));
  const bool short_ =
      static_cast<int32_t>(event_.qualList.size()) < choice.groupSize * choice.groupCount;
  if (short_ && !decisions.randomPlacement.has_value()) return ask(TGridOutcome::kAskRandomPlacement);
  BatchScope batch(event_);
  return groupsUnchecked(mixed, choice, finish, short_ && *decisions.randomPlacement);
}

TGridResult TGridBuilder::groupsUnchecked(bool mixed, const TGroupsChoice& choice,
                                          const TFinish& finish, bool random) {
  const int32_t size = choice.groupSize;
  const int32_t count = choice.groupCount;
  std::vector<int32_t> list;
  if (random) {
    list = displayIds(static_cast<size_t>(std::min(size * count, event_.competitorCount())));
    shuffle(list);
  } else {
    for (const TEventCompetitor* c : event_.qualList) list.push_back(c->id);
  }
  const int32_t type = finish.byTime ? kRunRaceTime : kRunRaceLaps;
  const std::string scheme = descendingScheme(event_.kartCount() - 1);
  const int32_t first = event_.sessionCount();
  std::vector<std::vector<int32_t>> perGroup;
  const int32_t listSize = static_cast<int32_t>(list.size());

  for (int32_t step = 0; step < count; ++step) {
    std::vector<int32_t> members;
    int32_t g = step;
    if (mixed) {
      for (int32_t k = 0; k < size; ++k) {
        const int32_t at = step + k * count;
        if (at < listSize) members.push_back(list[static_cast<size_t>(at)]);
      }
    } else {
      g = choice.reverse ? count - 1 - step : step;
      for (int32_t at = g * size; at < std::min(g * size + size, listSize); ++at) {
        members.push_back(list[static_cast<size_t>(at)]);
      }
    }
    const int32_t m = static_cast<int32_t>(members.size());
    if (m == 0) continue;
    std::vector<int32_t> runs;
    for (int32_t e = 0; e < m; ++e) {
      const int32_t index = appendSession(type, finish.limit, 0, scheme);
      runs.push_back(index);
      for (int32_t i = 0; i < m; ++i) {
        if (mixed) {
          // Slot k of run e holds the member of slot (k + e) mod m of the first run.
          event_.seat(index, i, members[static_cast<size_t>((i + e) % m)]);
        } else {
          event_.seat(index, (i + e) % m, members[static_cast<size_t>(i)]);
        }
      }
    }
    if (!mixed && !random) {
      for (const int32_t id : members) {
        if (TEventCompetitor* c = event_.findCompetitor(id)) c->groupNum = g;
      }
    }
    perGroup.push_back(std::move(runs));
  }
  if (perGroup.empty()) return nothing();
  arrangeGroupSessions(first, std::move(perGroup), mixed && choice.reverse, choice.alternate);
  event_.setNext(first);
  return {TGridOutcome::kBuilt, std::string(), {{1, 0}}};
}

void TGridBuilder::arrangeGroupSessions(int32_t first, std::vector<std::vector<int32_t>> perGroup,
                                        bool reverse, bool alternate) {
  if (reverse) {
    std::reverse(perGroup.begin(), perGroup.end());
    for (auto& runs : perGroup) std::reverse(runs.begin(), runs.end());
  }
  std::vector<int32_t> order;
  if (alternate) {
    size_t longest = 0;
    for (const auto& runs : perGroup) longest = std::max(longest, runs.size());
    for (size_t i = 0; i < longest; ++i) {
      for (const auto& runs : perGroup) {
        if (i < runs.size()) order.push_back(runs[i]);
      }
    }
  } else {
    for (const auto& runs : perGroup) order.insert(order.end(), runs.begin(), runs.end());
  }
  std::vector<std::unique_ptr<TSessionsListItem>> arranged;
  for (const int32_t index : order) {
    arranged.push_back(std::move(event_.sessions[static_cast<size_t>(index)]));
  }
  int32_t number = 0;
  for (size_t i = 0; i < arranged.size(); ++i) {
    arranged[i]->number = ++number;
    event_.sessions[static_cast<size_t>(first) + i] = std::move(arranged[i]);
  }
}

TGridResult TGridBuilder::buildSemiFinals(const TStageSettings& settings) {
  event_.rankQualification();
  int32_t groups = 0;
  if (!parseWholeInt(settings.count, groups) || groups < 1) return nothing();
  int32_t laps = 0;
  if (!parseWholeInt(settings.laps, laps)) laps = 0;
  int32_t step = 1;
  if (!parseWholeInt(settings.step, step)) step = 1;
  double bonus = 1.0;
  if (!parseDecimal(settings.bonus, bonus)) bonus = 1.0;
  const int32_t qualified = static_cast<int32_t>(event_.qualList.size());
  if (qualified == 0) return nothing();
  const int32_t rows = ceilDiv(qualified, groups);

  std::vector<std::vector<int32_t>> schemes(static_cast<size_t>(groups));
  int32_t value = 100;
  for (int32_t round = 0; round < rows; ++round) {
    for (int32_t g = 0; g < groups; ++g) {
      if (value > 0) schemes[static_cast<size_t>(g)].push_back(value);
      value -= step;
    }
    if (value == 0) break;
  }

  BatchScope batch(event_);
  int32_t first = -1;
  std::vector<int32_t> placed;
  for (int32_t k = 0; k < groups && k < qualified; ++k) {
    const int32_t index =
        appendSession(kRunRaceLaps, laps, k + 1, joinScheme(schemes[static_cast<size_t>(k)]));
    if (first == -1) first = index;
    TSessionsListItem* s = event_.sessionAt(index);
    s->bonusK = bonus;
    s->name = std::string("Предфинал ") + static_cast<char>('A' + k);
    s->setPointsScheme(joinScheme(schemes[static_cast<size_t>(k)]));
    std::vector<size_t> slots(s->slots.size());
    std::iota(slots.begin(), slots.end(), 0);
    shuffle(slots);
    for (int32_t j = 0; j < rows && static_cast<size_t>(j) < slots.size(); ++j) {
      const int32_t entry = k + j * groups;
      if (entry >= qualified) break;
      auto& slot = s->slots[slots[static_cast<size_t>(j)]];
      slot.competitorId = event_.qualList[static_cast<size_t>(entry)]->id;
      slot.startPosition = j + 1;
      placed.push_back(slot.competitorId);
    }
  }
  for (const int32_t id : placed) event_.recountSeats(id);
  event_.setNext(first);
  return {TGridOutcome::kBuilt, std::string(), {{0, 2}, {1, 0}}};
}

TGridResult TGridBuilder::buildFinals(const TStageSettings& settings) {
  event_.rankResults();
  int32_t size = 0;
  if (!parseWholeInt(settings.count, size) || size < 1) return nothing();
  // A session has one seat per kart; a larger group cannot be seated.
  if (size > event_.kartCount()) return refused(kartsMessage(size));
  int32_t laps = 0;
  if (!parseWholeInt(settings.laps, laps)) laps = 0;
  int32_t step = 1;
  if (!parseWholeInt(settings.step, step)) step = 1;
  double bonus = 1.5;
  if (!parseDecimal(settings.bonus, bonus)) bonus = 1.5;
  const int32_t results = static_cast<int32_t>(event_.resultsList.size());
  if (results == 0) return nothing();
  const int32_t groups = ceilDiv(results, size);
  // Taken before seating: seating re-ranks the results list.
  std::vector<int32_t> ranked;
  for (const TEventCompetitor* c : event_.resultsList) ranked.push_back(c->id);

  BatchScope batch(event_);
  int32_t value = 100;
  bool schemesOver = false;
  int32_t first = -1;
  std::vector<int32_t> placed;
  for (int32_t j = 0; j < groups; ++j) {
    std::vector<int32_t> scheme;
    if (!schemesOver) {
      for (int32_t k = 0; k < size; ++k) {
        if (value > 0) scheme.push_back(value);
        value -= step;
      }
      if (value < 1) schemesOver = true;
    }
    const int32_t index = appendSession(kRunRaceLaps, laps, j + 1, std::string());
    if (first == -1) first = index;
    TSessionsListItem* s = event_.sessionAt(index);
    s->bonusK = bonus;
    s->name = std::string("Финал ") + static_cast<char>('A' + j);
    s->setPointsScheme(joinScheme(scheme));
    std::vector<size_t> slots(s->slots.size());
    std::iota(slots.begin(), slots.end(), 0);
    shuffle(slots);
    for (int32_t k = 0; k < size; ++k) {
      const int32_t entry = j * size + k;
      auto& slot = s->slots[slots[static_cast<size_t>(k)]];
      slot.competitorId = entry < results ? ranked[static_cast<size_t>(entry)] : 0;
      slot.startPosition = k + 1;
      placed.push_back(slot.competitorId);
    }
  }
  for (const int32_t id : placed) event_.recountSeats(id);
  event_.setNext(first);
  return {TGridOutcome::kBuilt, std::string(), {{0, 2}, {1, 0}}};
}

}  // namespace zz
