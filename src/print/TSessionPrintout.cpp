#include "print/TSessionPrintout.h"

#include <QPageLayout>
#include <QPageSize>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>

#include <algorithm>

#include "print/PrintTexts.h"
#include "print/TPrintConstructor.h"
#include "print/TPrintRunResults.h"
#include "print/TPrintTopResults.h"
#include "storage/LocalTimeText.h"
#include "storage/TTopTodayItem.h"
#include "timing/TParticipant.h"
#include "timing/TSession.h"

namespace zz {

TSessionPrintData TSessionPrintout::collect(TSession& session, int32_t decimals, int32_t order,
                                            const std::vector<TTopTodayItem>& bestOfDay) {
  TSessionPrintData data;
  data.order = order == 1 ? 1 : 0;
  data.decimals = decimals == 3 ? 3 : 2;
  session.lock();
  data.sessionNumber = session.sessionNumber();
  data.startText = localDateTimeText(session.startTime());
  const int32_t count = session.participantCount();
  for (int32_t i = 0; i < count; ++i) {
    const TParticipant* p = session.participantAt(i, data.order);
    if (p == nullptr) continue;
    TPrintConstructorRunCompetitor c;
    c.name = p->pilotName();
    c.kartText = p->displayName();
    c.gap = data.order == 0 ? p->gapToBestMs() : p->raceGapValue();
    for (int32_t lap = 0; lap < p->lapCount(); ++lap) c.laps.push_back(p->lapTime(lap));
    data.maxLaps = std::max<int32_t>(data.maxLaps, static_cast<int32_t>(c.laps.size()));
    data.competitors.push_back(std::move(c));
  }
  session.unlock();

  if (!bestOfDay.empty()) {
    TTopValue record;
    record.lapTimeText = bestOfDay.back().lapTimeText;
    data.topValues.push_back(record);
    for (size_t i = 0; i + 1 < bestOfDay.size(); ++i) {
      const TTopTodayItem& row = bestOfDay[i];
      const std::string time = row.lapTime > 0 ? runLapText(row.lapTime, data.decimals) : row.lapTimeText;
      data.topValues.push_back({time, row.pilotName, row.kartName, ""});
    }
  }
  return data;
}

int TSessionPrintout::render(TPrintConstructor& printTemplate, const TSessionPrintData& data,
                             QPagedPaintDevice& device, std::vector<int32_t>* firstLaps) {
  if (firstLaps) firstLaps->clear();
  const auto orientation =
      printTemplate.orientation() == 1 ? QPageLayout::Landscape : QPageLayout::Portrait;
  device.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), orientation, QMarginsF(0, 0, 0, 0)));

  TPrintRunResults* run = printTemplate.runResults();
  if (run != nullptr) {
    run->decimals = data.decimals;
    run->order = data.order;
    run->sessionNumber = data.sessionNumber;
    run->startText = data.startText;
    run->firstLap = 0;
  }
  if (TPrintTopResults* top = printTemplate.topResults()) {
    top->decimals = data.decimals;
    top->setValues(data.topValues);
  }

  QPainter painter;
  if (!painter.begin(&device)) return -1;
  // Page units are hundredths of a millimetre.
  const double scale = device.logicalDpiX() / 2540.0;
  int32_t lapsLeft = data.maxLaps;
  int32_t firstLap = 0;
  int pages = 0;
  for (;;) {
    if (run != nullptr) {
      run->setCompetitors(data.competitors);
      const int32_t perPage = std::max<int32_t>(run->lapsPerPage, 1);
      lapsLeft -= perPage;
      run->firstLap = firstLap;
      if (firstLaps) firstLaps->push_back(firstLap);
      firstLap += perPage;
    } else {
      lapsLeft = 0;
    }
    printTemplate.pageIndex = pages;
    printTemplate.drawTo(painter, device.width(), device.height(), 0, 0, scale, true);
    ++pages;
    if (lapsLeft <= 0) break;
    device.newPage();
  }
  painter.end();
  printTemplate.pageIndex = 0;
  return pages;
}

int TSessionPrintout::renderToPdf(TPrintConstructor& printTemplate, const TSessionPrintData& data,
                                  const std::string& path, std::vector<int32_t>* firstLaps) {
  QPdfWriter pdf(QString::fromStdString(path));
  pdf.setTitle("Zedu Ziduvi");
  pdf.setCreator("Zedu Ziduvi");
  pdf.setResolution(600);
  return render(printTemplate, data, pdf, firstLaps);
}

}  // namespace zz
