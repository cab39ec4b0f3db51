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
class TSessionsListItem;
class TZentorEvent;

// One session of the session table printed in blocks: its title line and
// its seats' rows (start position, kart, start number, name, points).
struct TRaceDirectBlock {
  std::string title;
  std::vector<std::vector<std::string>> rows;
};

// What a race table printed without a template shows: a title, the
// column headers and the rows of texts, or, in the block layout, the
// blocks, each headed by `headers`.
struct TRaceDirectTable {
  enum Layout : int32_t {
    kResults = 0,       // place, name, further columns
    kSessionGrid = 1,   // a session per row, a kart per column
    kSessionBlocks = 2, // a block per session, a seat per row
  };
  Layout layout = kResults;
  std::string title;
  std::vector<std::string> headers;
  std::vector<std::vector<std::string>> rows;  // empty in the block layout
  std::vector<TRaceDirectBlock> blocks;        // only in the block layout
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
  // 5 and 6, which print nothing that way. Under the ZEV regulation the
  // session table is in blocks: a block per chosen session, its seated
  // competitors ordered by start position (seats without a position last),
  // points as the standing total with one decimal.
  static TRaceDirectTable directTable(TZentorEvent& event, int32_t kind,
                                      const std::vector<int32_t>& sessions, IKartLookup* karts);

  // The title of a block of the session table: "<number>. <name>", or
  // without a name "Финал <letter>" (A for number 1) for race kinds,
  // "Тренировка" for training and "Квалификация" for the rest.
  static std::string sessionBlockTitle(const TSessionsListItem& session);

  // Draws the table page after page on `device` (A4, 15 mm margins,
  // portrait or landscape as the table says). Blocks are never split over
  // a page boundary unless one is taller than a whole page. Returns the
  // pages drawn, 0 for a table without headers, -1 when the device cannot
  // be painted on.
  static int renderDirect(const TRaceDirectTable& table, const TRacePageTexts& texts,
                          QPagedPaintDevice& device);
  // The template's pages with the kind's rows, "%_RACENAME" and
  // "%_PRINTTITLE" set. Returns the pages drawn or -1.
  static int renderTemplate(TPrintConstructor& printTemplate, TZentorEvent& event, int32_t kind,
                            const std::vector<int32_t>& sessions, IKartLookup* karts,
                            QPagedPaintDevice& device);
};

}  // namespace zz
