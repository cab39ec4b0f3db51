#pragma once

#include <QRect>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

class QPagedPaintDevice;

namespace zz {

// One free text of a ticket: a line of "/ticket.fmt".
struct TAddText {
  int fontSize = 0;  // points
  int x = 0;         // printer device units from the printable origin
  int y = 0;
  std::string text;  // UTF-8
};

// What a ticket shows.
struct TTicketData {
  std::string date;            // "dd.mm.yyyy"
  std::string clientName;      // "last first"; "" without a client
  int32_t sessionNumber = 0;   // the heat the ticket is for
  std::string kartType;        // "" when none was chosen
  std::vector<TAddText> addTexts;
  std::string footer = "zedu-ziduvi.ru";  // the installation's address
};

// One line the ticket drew (for the receipt's layout and its tests).
struct TTicketLine {
  QString text;
  QRect box;         // device units
  int fontPixels = 0;
};

// The driver's paper ticket for a receipt printer.
class TTicketPrintout {
 public:
  // Reads "/ticket.fmt"-style text: a line counts when it starts with
  // three integers each followed by a comma (x, y, font size); its text is
  // the rest of the line (cp1251). Lines are read up to 511 characters;
  // other lines are skipped. A missing file gives no texts.
  static std::vector<TAddText> readAddTexts(const std::string& path);
  static std::vector<TAddText> parseAddTexts(const std::string& cp1251Content);

  // The reference text short kart-type names are scaled as, so every name
  // of up to seven characters prints at one size.
  static constexpr const char* kShortNameReference = "WWWWWWW";

  // Draws the ticket on `device`, already set to its page (portrait): the
  // date, the driver (a blank line without one), "ЗАЕЗД", the number, the
  // kart type, the free texts, a rule and the footer. physicalOffset: the
  // printer's unprintable edge, device units (0 for a PDF); the painter's
  // origin is the printable area's corner. Returns the lines drawn in
  // order, or nothing when the device cannot be painted on.
  static std::vector<TTicketLine> render(const TTicketData& ticket, QPagedPaintDevice& device,
                                         QPoint physicalOffset = QPoint());

  // render() into a PDF at `path` on an 80 mm receipt page. -1 when it
  // cannot be written, else 0.
  static int renderToPdf(const TTicketData& ticket, const std::string& path,
                         std::vector<TTicketLine>* lines = nullptr);
};

}  // namespace zz
