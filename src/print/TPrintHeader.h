#pragma once

#include <string>

#include "print/TPrintElement.h"

namespace zz {

// The header line: the club's name on the left, its contacts on the right,
// an optional centre text, all standing on a line along the box's bottom.
// The font's character height is the box's height.
class TPrintHeader : public TPrintElement {
 public:
  TPrintHeader();
  void draw(QPainter& painter, const TPageMap& map, bool printing) override;

  std::string leftText = "ClubName";
  std::string rightText = "PhoneNum";
  std::string centerText;
};

}  // namespace zz
