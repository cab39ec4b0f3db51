#pragma once

#include <string>

namespace zz {

// The live-timing page: one HTML document with its style and script inside,
// nothing fetched from elsewhere (the track's Wi-Fi has no internet). It
// reads /events and redraws from each state; the texts of the names are
// set as text, never as markup.
class TWebPage {
 public:
  // UTF-8 HTML.
  static const std::string& html();
};

}  // namespace zz
