#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "print/PrintRecords.h"

class QPagedPaintDevice;

namespace zz {

class TPrintConstructor;
class TSession;
struct TTopTodayItem;

// What a session's results page shows, read from the session once so the
// pages are drawn without holding the session lock.
struct TSessionPrintData {
  std::string startText;      // local "dd.mm.yyyy hh:nn"
  int32_t sessionNumber = 0;  // run number of the day
  int32_t order = 0;          // 0 "Квалификация", 1 "Гонка"
  int32_t decimals = 2;       // lap_format
  std::vector<TPrintConstructorRunCompetitor> competitors;  // in `order`
  int32_t maxLaps = 0;        // the most laps of any competitor
  std::vector<TTopValue> topValues;  // the record first, then the day's rows
};

// The results printout of a session, drawn through a print template.
class TSessionPrintout {
 public:
  // Reads the session (taking its lock) and the best of the day (its
  // table's copy, the record last, as TReloadTopTodayTask::items gives it).
  // order 0: best-lap order and gaps to the session's best lap; 1: race
  // order and race gaps.
  static TSessionPrintData collect(TSession& session, int32_t decimals, int32_t order,
                                   const std::vector<TTopTodayItem>& bestOfDay);

  // Hands the data to the template's tables and draws every page on
  // `device`: with a run results table, one page per lapsPerPage laps of
  // the longest run (at least one page), each page's first lap column after
  // the previous page's. Sets the device's page to A4 in the template's
  // orientation without margins. Returns the number of pages, or -1 when
  // the device cannot be painted on. firstLaps (may be null) gets the first
  // lap column of each page.
  static int render(TPrintConstructor& printTemplate, const TSessionPrintData& data,
                    QPagedPaintDevice& device, std::vector<int32_t>* firstLaps = nullptr);

  // render() into a new PDF file at `path` (titled "Zedu Ziduvi").
  static int renderToPdf(TPrintConstructor& printTemplate, const TSessionPrintData& data,
                         const std::string& path, std::vector<int32_t>* firstLaps = nullptr);
};

}  // namespace zz
