#pragma once

#include <vector>

#include "print/PrintRecords.h"
#include "print/TPrintElement.h"

namespace zz {

// "Лучшее время дня": per kart model, the model's best laps with places
// counted within the model, at most topCount rows, and the track record.
class TPrintTopResults : public TPrintElement {
 public:
  TPrintTopResults();

  // Takes a copy of `list` (the record first, place texts empty), sorts the
  // rows by kart name then lap time text (as texts), drops the last row of
  // the largest model group (of equal ones the first by name) until
  // topCount remain, and numbers the places within each model.
  void setValues(const std::vector<TTopValue>& list);

  void draw(QPainter& painter, const TPageMap& map, bool printing) override;

  std::vector<TTopValue> values;
  int32_t titleFont = 340;
  int32_t tableFont = 270;
  int32_t topCount = 30;
  int32_t decimals = 3;
};

}  // namespace zz
