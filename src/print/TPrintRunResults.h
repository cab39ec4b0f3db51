#pragma once

#include <string>
#include <vector>

#include "print/PrintRecords.h"
#include "print/TPrintElement.h"

namespace zz {

// The laps of a session: one column per competitor (at most colCount), one
// row per lap (lapsPerPage on a page, from firstLap), the best lap framed,
// then gap, average and sum.
class TPrintRunResults : public TPrintElement {
 public:
  TPrintRunResults();

  // Takes a copy of `list`; each competitor's best lap becomes the smallest
  // of its laps (2147483647 without laps).
  void setCompetitors(const std::vector<TPrintConstructorRunCompetitor>& list);

  // Sets needsMorePages when a competitor has laps after this page's rows.
  void draw(QPainter& painter, const TPageMap& map, bool printing) override;

  std::vector<TPrintConstructorRunCompetitor> competitors;
  std::string startText;    // "dd.mm.yyyy hh:nn"
  int32_t sessionNumber = 0;
  int32_t order = 0;        // 0 "Квалификация", 1 "Гонка"
  int32_t firstLap = 0;     // 0-based lap of this page's first row
  int32_t titleFont = 340;
  int32_t tableFont = 270;
  int32_t colCount = 10;
  int32_t lapsPerPage = 25;
  int32_t decimals = 3;
};

}  // namespace zz
