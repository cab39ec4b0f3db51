#pragma once

#include <string>

#include "print/TPrintElement.h"

namespace zz {

// A free text, left-aligned line by line from the top of its box; the
// constructor replaces placeholders ("%_RACENAME") into shownText.
class TPrintText : public TPrintElement {
 public:
  TPrintText();
  void draw(QPainter& painter, const TPageMap& map, bool printing) override;

  std::string fontName = "Tahoma";
  int32_t fontSize = 500;       // character height, page units
  std::string text = "text";    // UTF-8; may hold line breaks
  std::string shownText;        // text after placeholder replacement
};

}  // namespace zz
