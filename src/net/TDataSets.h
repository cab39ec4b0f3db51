#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace zz {

// The data sets a TDataClient keeps from the data server's lines and the
// full-screen scoreboard paints. Names are UTF-8; times in ms.

struct TSessionDataItem {
  int32_t kartNumber = 0;
  std::string name;
  int32_t bestLap = 0;
  int32_t lastLap = 0;
  int32_t laps = 0;
  int32_t gap = 0;       // race gap: > 0 ms behind, < 0 laps behind
  int32_t qualGap = 0;   // best lap minus the session's best, ms
};

struct TSessionData {
  static constexpr int kRows = 40;
  int32_t sort = 0;             // 0 qualification order, 1 race order
  std::array<TSessionDataItem, kRows> rows;  // rows[k]: place k + 1
  int32_t timeValue = 0;        // s: time left, or running time without a limit
  int32_t sessionNumber = 0;
  int32_t currentLap = 0;
  int32_t lapLimit = 0;         // 0 = none
};

struct TBestDayResultsItem {
  int32_t kartNumber = 0;
  std::string name;
  int32_t result = 0;
};

struct TBestDayResults {
  static constexpr int kItems = 31;
  std::array<TBestDayResultsItem, kItems> items;  // items[0]: the track record
};

struct TEventResultsItem {
  int32_t id = -1;              // -1 = empty
  std::string name;
  int32_t place = 0;
  int32_t bestLap = 0;
  int32_t qualTime = 0;
  int32_t extraQualTime = 0;
  int32_t points = 0;
  int32_t penalty = 0;
  int32_t qualGap = 0;
  int32_t runs = 0;
};

struct TEventResults {
  static constexpr int kCapacity = 1024;
  std::vector<TEventResultsItem> items;  // at most kCapacity, in arrival order
};

struct TEventPreparationItem {
  int32_t kartNumber = 0;
  std::string name;
};

struct TEventPreparationBlock {
  static constexpr int kItems = 32;
  int32_t runNumber = -1;       // -1 = none
  std::vector<TEventPreparationItem> items;  // at most kItems
};

struct TEventPreparation {
  std::array<TEventPreparationBlock, 2> blocks;  // the current and the next planned session
};

}  // namespace zz
