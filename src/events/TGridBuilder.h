#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "events/RotationTables.h"

namespace zz {

class TZentorEvent;

// Grid types of the race-grid list, in list order.
enum class TGridType : int32_t {
  k13x4 = 0,        // "Сетка 13 по 4"
  k16x4 = 1,        // "Сетка 16 по 4"
  k16x6 = 2,        // "Сетка 16 по 6"
  k11x5 = 3,        // "Сетка 11 по 5"
  kGroups = 4,      // "По группам"
  kMixedGroups = 5, // "По группам(Быстрые+медленные)"
  k21x5 = 6,        // "Сетка 21 по 5"
  k16x4Raf = 7,     // "Сетка 16 по 4 (РАФ)"
  kRandom = 8,      // "Произвольная сетка"
};

// The operator's answers to the builders' questions; an answer the build
// needs and does not have makes it return the question instead.
struct TGridDecisions {
  // "Очистить список заездов?"
  std::optional<bool> clearSessions;
  // "Недостаточно квалифицировавшихся участников.\nИспользовать случайную
  // расстановку?"
  std::optional<bool> randomPlacement;
};

enum class TGridOutcome {
  kBuilt,
  kAskClearSessions,    // ask kClearQuestion (caption "Подтверждение"), call again
  kAskRandomPlacement,  // ask kRandomQuestion, call again
  kRefused,             // show message with an error icon; nothing was built
  kNothingBuilt,        // stopped (an answer No, a cancelled dialog, an empty input)
};

struct TGridResult {
  TGridOutcome outcome = TGridOutcome::kNothingBuilt;
  std::string message;  // for kRefused
  // Messages 0x8003 (wParam, lParam) for the main window, in order.
  std::vector<std::pair<int32_t, int32_t>> posts;
};

// How the built sessions finish: by time (minutes) or by laps.
struct TFinish {
  bool byTime = false;
  int32_t limit = 0;
};

// The groups dialog.
struct TGroupsChoice {
  int32_t groupSize = 0;    // G, "Количество в группе"
  int32_t groupCount = 0;   // NG, "Количество групп"
  bool reverse = false;     // "Старт в обратном порядке"
  bool alternate = false;   // "Чередовать заезды из разных групп"
};

// The race-grid dialogs; absent when the operator cancelled one.
struct TRaceGridChoice {
  TGridType type = TGridType::k13x4;
  TFinish finish;
  bool byNumbers = false;  // places are start numbers ("По стартовым номерам")
  TGroupsChoice groups;    // for the groups types
  int32_t randomCount = 0; // "Количество участников" of the random grid
};

// The ZEV group dialogs, as typed.
struct TStageSettings {
  std::string count;  // semi-finals: group count; finals: group size
  std::string laps;
  std::string step;
  std::string bonus;
};

// Fills the planned sessions of a race event: the qualification grid, the
// race grids (fixed rotation tables, random, groups) and the ZEV semi-finals
// and finals. Questions are handed back to the caller as outcomes; messages
// for the operator come back as texts. Each build writes the event file once.
//
// Threads: UI thread, like the event.
class TGridBuilder {
 public:
  static constexpr const char* kClearQuestion = "Очистить список заездов?";
  static constexpr const char* kRandomQuestion =
      "Недостаточно квалифицировавшихся участников.\nИспользовать случайную расстановку?";

  // The event must outlive the builder. seed 0 seeds from the clock.
  explicit TGridBuilder(TZentorEvent& event, uint32_t seed = 0);

  TGridResult buildQualificationGrid(const TGridDecisions& decisions, bool shuffle,
                                     const TFinish& finish);
  // choice empty: a dialog was cancelled after the sessions were cleared.
  TGridResult buildRaceGrid(const TGridDecisions& decisions,
                            const std::optional<TRaceGridChoice>& choice);
  // A rotation table of R runs x W places for n places.
  TGridResult buildTableGrid(const TRotationTable& table, int32_t width, int32_t places,
                             const TFinish& finish, bool byNumbers,
                             const TGridDecisions& decisions);
  TGridResult buildRandomGrid(int32_t count, const TFinish& finish,
                              const TGridDecisions& decisions);
  TGridResult buildGroups(bool mixed, const TGroupsChoice& choice, const TFinish& finish,
                          const TGridDecisions& decisions);
  TGridResult buildSemiFinals(const TStageSettings& settings);
  TGridResult buildFinals(const TStageSettings& settings);

  // The dialogs' first values: semi-finals (karts, 3, 1, 1.0) and finals
  // (karts, 3, 1, 1.5).
  static TStageSettings semiFinalDefaults(int32_t kartCount);
  static TStageSettings finalDefaults(int32_t kartCount);

  // The table, width and places of a fixed grid type; null for the others.
  static const TRotationTable* fixedTable(TGridType type, int32_t& width, int32_t& places);

 private:
  template <typename T>
  void shuffle(std::vector<T>& items) {
    std::shuffle(items.begin(), items.end(), random_);
  }
  // Competitor ids of the first `count` competitors in display order.
  std::vector<int32_t> displayIds(size_t count) const;
  // New session at the end of the list, filled in; returns its index.
  int32_t appendSession(int32_t type, int32_t limit, int32_t number, const std::string& scheme);
  TGridResult tableGridUnchecked(const TRotationTable& table, int32_t width, int32_t places,
                                 const TFinish& finish, bool byNumbers, bool random);
  TGridResult groupsUnchecked(bool mixed, const TGroupsChoice& choice, const TFinish& finish,
                              bool random);
  // Orders the sessions from index `first` on: group after group, or run i
  // of every group before run i + 1 when alternating; renumbers them 1, 2...
  void arrangeGroupSessions(int32_t first, std::vector<std::vector<int32_t>> perGroup,
                            bool reverse, bool alternate);
  std::string descendingScheme(int32_t top) const;

  TZentorEvent& event_;
  std::mt19937 random_;
};

}  // namespace zz
