#pragma once

#include <QImage>

#include <cstdint>
#include <string>
#include <vector>

#include "print/PrintRecords.h"

class QPagedPaintDevice;

namespace zz {

class IKartLookup;
class TPrintConstructor;
class TZentorEvent;

// What a race table printed without a template shows: a title, the
// column headers and the rows of texts.
struct TRaceDirectTable {
  std::string title;
  std::vector<std::string> headers;
  std::vector<std::vector<std::string>> rows;
  bool landscape = false;
};

// The frame of every page printed without a template.
struct TRacePageTexts {
  std::string headerLeft;   // the club's name
  std::string headerRight;  // the club's contacts
  std::string eventName;
  std::string footerLeft;
  std::string footerRight;  // "%1" takes the page number
  QImage logo;              // may be null
};

// The printed tables of a race event: the session table, the
// qualification, the race result, the teams, the best laps, the competitor
// list and the race grid. Each kind has a table for a print template and,
// for kinds 0-4, one drawn directly. UI thread (the event's thread).
class TRacePrintout {
 public:
  enum Kind : int32_t {
    kSessionTable = 0,
    kQualification = 1,
    kRaceResults = 2,
    kTeams = 3,
    kBestLap = 4,
    kCompetitors = 5,
    kRaceGrid = 6,
  };
  static constexpr int32_t kKindCount = 7;

  // The print-kind dialog's choices, in kind order.
  static std::vector<std::string> kindNames();
  // The title of a kind's template table ("%_PRINTTITLE").
  static std::string templateTitle(int32_t kind);

  // Whether a kind goes through a template: at least two templates, not
  // the teams, not the ZEV session table.
  static bool usesTemplate(const TZentorEvent& event, int32_t kind, size_t templateCount);

  // The rows a template's race results table gets (row 0 the header).
  // sessions: the chosen planned sessions of the session table (empty:
  // every session). karts may be null (kart numbers then 0).
  static std::vector<TTableRow> templateRows(TZentorEvent& event, int32_t kind,
                                             const std::vector<int32_t>& sessions,
                                             IKartLookup* karts);
  // The table a kind prints without a template; empty headers for kinds
  // 5 and 6, which print nothing that way.
  static TRaceDirectTable directTable(TZentorEvent& event, int32_t kind,
                                      const std::vector<int32_t>& sessions, IKartLookup* karts);

  // Draws the table page after page on `device` (A4, 15 mm margins,
  // portrait or landscape as the table says). Returns the pages drawn, 0
  // for a table without headers, -1 when the device cannot be painted on.
  static int renderDirect(const TRaceDirectTable& table, const TRacePageTexts& texts,
                          QPagedPaintDevice& device);
  // The template's pages with the kind's rows, "%_RACENAME" and
  // "%_PRINTTITLE" set. Returns the pages drawn or -1.
  static int renderTemplate(TPrintConstructor& printTemplate, TZentorEvent& event, int32_t kind,
                            const std::vector<int32_t>& sessions, IKartLookup* karts,
                            QPagedPaintDevice& device);
};

}  // namespace zz
