#pragma once

#include <vector>

#include "print/PrintRecords.h"
#include "print/TPrintElement.h"

namespace zz {

// A table handed in row by row (race results, grids): row 0 is the header,
// drawn on every page, then rowsPerPage rows of page pageIndex.
class TPrintRaceResults : public TPrintElement {
 public:
  TPrintRaceResults();
  // Sets needsMorePages when rows remain after this page's.
  void draw(QPainter& painter, const TPageMap& map, bool printing) override;

  std::vector<TTableRow> rows;  // the constructor's rows
  int32_t titleFont = 340;
  int32_t tableFont = 270;
  int32_t rowsPerPage = 20;

 private:
  void drawRow(QPainter& painter, const TPageMap& map, const TTableRow& row, int32_t top,
               int32_t defaultWidth) const;
};

}  // namespace zz
