#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zz {

// The data a printout hands to a template's tables. Texts are UTF-8.

// One row of the best-of-day table. The first entry of a list is the track
// record (its lap time text alone is shown).
struct TTopValue {
  std::string lapTimeText;
  std::string name;      // the driver
  std::string kartName;  // the kart model
  std::string place;     // filled by the element; callers leave it empty
};

// One column of the run results: a participant and every lap.
struct TPrintConstructorRunCompetitor {
  std::string name;
  std::string kartText;          // shown in the "Круг/№" row
  int32_t bestLap = 2147483647;  // set by the element: the smallest lap
  int32_t gap = 0;               // < 0 laps behind, > 0 ms behind, 0 none
  std::vector<int32_t> laps;     // ms
};

// One line of the race competitors' list.
struct TPrintConsturctorRaceCompetitor {
  std::string text;
  std::string secondText;  // not drawn
};

// Text format flags of a table cell.
enum TCellFlags : uint32_t {
  kCellLeft = 0x0,
  kCellCenter = 0x1,
  kCellRight = 0x2,
  kCellVCenter = 0x4,
  kCellSingleLine = 0x20,
  kCellWordBreak = 0x10,
};

struct TTableCell {
  std::string text;  // "PTS:a,b" draws a split points cell
  uint32_t flags = kCellLeft | kCellVCenter | kCellSingleLine;
  // Page units; -2: the element's width / the first row's cell count; -1:
  // up to the element's right edge.
  int32_t width = -2;
  uint32_t fontColor = 0x000000;  // 0xRRGGBB
  uint32_t fillColor = 0xFFFFFF;
};

struct TTableRow {
  int32_t height = 400;  // page units
  std::vector<TTableCell> cells;
};

}  // namespace zz
