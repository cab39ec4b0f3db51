#pragma once

#include <vector>

#include "print/PrintRecords.h"
#include "print/TPrintElement.h"

namespace zz {

// "Список участников гонки": numbered names, rowsPerPage on each page.
class TPrintRaceCompetitors : public TPrintElement {
 public:
  TPrintRaceCompetitors();
  // Draws the entries of page pageIndex; sets needsMorePages when entries
  // remain after them.
  void draw(QPainter& painter, const TPageMap& map, bool printing) override;

  std::vector<TPrintConsturctorRaceCompetitor> names;  // the constructor's list
  int32_t titleFont = 340;
  int32_t tableFont = 270;
  int32_t rowsPerPage = 20;
};

}  // namespace zz
