// The event's headers come first: Qt's keyword macro `slots` would eat the
// planned sessions' member of that name.
#include "events/EventTexts.h"
#include "events/TSessionsListItem.h"
#include "events/TZentorEvent.h"
#include "timing/IKartLookup.h"

namespace zz {
namespace {
// Read before Qt's headers define their keyword macros.
const std::vector<TSessionListItemCompetitor>& seatsOf(const TSessionsListItem& s) { return s.slots; }
}  // namespace
}  // namespace zz

#include "print/TRacePrintout.h"

#include <QFont>
#include <QFontMetrics>
#include <QPageLayout>
#include <QPageSize>
#include <QPagedPaintDevice>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "print/TPrintConstructor.h"

namespace zz {

namespace {

const char* const kKindNames[TRacePrintout::kKindCount] = {
    "Таблицу заездов", "Результаты квалификации", "Результаты гонки", "Командные результаты",
    "Лучший круг",     "Список участников",       "Сетка заездов"};
const char* const kTemplateTitles[TRacePrintout::kKindCount] = {
    "Таблица заездов", "Результаты квалификации", "Результаты гонки", "Командные результаты",
    "Лучший круг",     "Список участников",       "Сетка заездов"};

constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kBlack = 0x000000;
constexpr uint32_t kGrey = 0x808080;

TTableCell cell(const std::string& text, int32_t width, uint32_t align,
                uint32_t font = kBlack, uint32_t fill = kWhite) {
  TTableCell c;
  c.text = text;
  c.width = width;
  c.flags = align | kCellVCenter | kCellSingleLine;
  c.fontColor = font;
  c.fillColor = fill;
  return c;
}

std::vector<int32_t> chosenSessions(const TZentorEvent& e, const std::vector<int32_t>& sessions) {
  std::vector<int32_t> out;
  if (sessions.empty()) {
    for (int32_t i = 0; i < e.sessionCount(); ++i) out.push_back(i);
  } else {
    for (const int32_t i : sessions) {
      if (e.sessionAt(i) != nullptr) out.push_back(i);
    }
  }
  return out;
}

int32_t kartNumber(IKartLookup* karts, int32_t kartId) {
  return karts != nullptr ? karts->getKartById(kartId).kartNum : 0;
}

// A seat of the session table: the name, or the start number when names
// are hidden.
std::string seatText(const TZentorEvent& e, const TSessionListItemCompetitor& seat, bool direct) {
  const TEventCompetitor* c = seat.competitorId > 0 ? e.findCompetitor(seat.competitorId) : nullptr;
  if (c == nullptr) return std::string();
  if (e.hideNames) return (direct ? "№ " : " № ") + c->number;
  return " " + c->name;
}

std::string placeText(size_t i) { return std::to_string(i + 1); }

bool anyWeight(const TZentorEvent& e) {
  return std::any_of(e.competitors.begin(), e.competitors.end(),
                     [](const auto& c) { return c->addWeight != 0; });
}

// The race table's cell of competitor c in race session s, with its colours.
TTableCell raceCell(const TZentorEvent& e, const TEventCompetitor& c, const TSessionsListItem& s,
                    IKartLookup* karts) {
  const TRaceRunItem* run = c.findRun(s.key);
  if (run != nullptr) {
    const int32_t place = run->correctedPosition != 0 ? run->correctedPosition : run->position;
    return cell("PTS:" + std::to_string(place) + "," + std::to_string(run->points), 800, kCellCenter);
  }
  const int32_t slot = s.slotOf(c.id);
  if (slot >= 0) {
    const int32_t number = kartNumber(karts, e.kartIdAt(slot));
    return cell(number != 0 ? std::to_string(number) : std::string(), 800, kCellCenter, kGrey);
  }
  return cell(std::string(), 800, kCellCenter, kGrey, kGrey);
}

}  // namespace

std::vector<std::string> TRacePrintout::kindNames() {
  return std::vector<std::string>(std::begin(kKindNames), std::end(kKindNames));
}

std::string TRacePrintout::templateTitle(int32_t kind) {
  return kind >= 0 && kind < kKindCount ? kTemplateTitles[kind] : std::string();
}

bool TRacePrintout::usesTemplate(const TZentorEvent& event, int32_t kind, size_t templateCount) {
  return templateCount >= 2 && kind != kTeams && !(kind == kSessionTable && event.reglament == 1);
}

std::vector<TTableRow> TRacePrintout::templateRows(TZentorEvent& e, int32_t kind,
                                                   const std::vector<int32_t>& sessions,
                                                   IKartLookup* karts) {
  std::vector<TTableRow> rows;
  auto row = [&rows](std::vector<TTableCell> cells) { rows.push_back(TTableRow{400, std::move(cells)}); };
  switch (kind) {
    case kSessionTable: {
      std::vector<TTableCell> header{cell("№", 1500, kCellCenter)};
      for (const int32_t id : e.kartIds) header.push_back(cell(std::to_string(kartNumber(karts, id)), -2, kCellCenter));
      row(header);
      for (const int32_t i : chosenSessions(e, sessions)) {
        const TSessionsListItem& s = *e.sessionAt(i);
        std::vector<TTableCell> cells{cell(std::to_string(s.number), 1500, kCellCenter)};
        for (size_t k = 0; k < e.kartIds.size(); ++k) {
          cells.push_back(cell(k < seatsOf(s).size() ? seatText(e, seatsOf(s)[k], false) : std::string(), -2, kCellLeft));
        }
        row(cells);
      }
      break;
    }
    case kQualification:
      row({cell("", 1000, kCellCenter), cell("Имя", 6000, kCellLeft), cell("Результат", -1, kCellRight)});
      for (size_t i = 0; i < e.qualList.size(); ++i) {
        row({cell(placeText(i), 1000, kCellCenter), cell(e.qualList[i]->name, 6000, kCellLeft),
             cell(qualListTimeText(e, static_cast<int32_t>(i)), -1, kCellRight)});
      }
      break;
    case kRaceResults:
      row({cell("", 1000, kCellCenter), cell("Имя", 6000, kCellLeft), cell("Очки", -1, kCellRight)});
      for (size_t i = 0; i < e.resultsList.size(); ++i) {
        row({cell(placeText(i), 1000, kCellCenter), cell(e.resultsList[i]->name, 6000, kCellLeft),
             cell(resultsListPointsText(e, static_cast<int32_t>(i)), -1, kCellRight)});
      }
      break;
    case kBestLap:
      e.rebuildBestTimeView();
      row({cell("", 1000, kCellCenter), cell("Имя", 6000, kCellLeft), cell("Лучший круг", -1, kCellRight)});
      for (size_t i = 0; i < e.bestTimeView.size(); ++i) {
        const TEventCompetitor* c = e.bestTimeView[i];
        row({cell(placeText(i), 1000, kCellCenter), cell(c->name, 6000, kCellLeft),
             cell(eventTimeText(c->bestTime()), -1, kCellRight)});
      }
      break;
    case kCompetitors:
      row({cell("", 1000, kCellCenter), cell("Имя", -1, kCellLeft)});
      for (size_t i = 0; i < e.competitors.size(); ++i) {
        row({cell(placeText(i), 1000, kCellCenter), cell(e.competitors[i]->name, -1, kCellLeft)});
      }
      break;
    case kRaceGrid: {
      e.rebuildRaceTable();
      std::vector<TTableCell> header{cell("№", 1000, kCellCenter), cell("Имя", 5000, kCellLeft)};
      for (size_t s = 0; s < e.raceTableSessions.size(); ++s) header.push_back(cell(placeText(s), 800, kCellCenter));
      header.push_back(cell("О", 800, kCellCenter));
      header.push_back(cell("М", 800, kCellCenter));
      row(header);
      for (const TEventCompetitor* c : e.raceTableCompetitors) {
        std::vector<TTableCell> cells{cell(c->number, 1000, kCellCenter), cell(c->name, 5000, kCellLeft)};
        for (const TSessionsListItem* s : e.raceTableSessions) cells.push_back(raceCell(e, *c, *s, karts));
        const auto total = static_cast<int64_t>(std::trunc(c->totalPoints() + c->penalty));
        cells.push_back(cell(total != 0 ? std::to_string(total) : std::string(), 800, kCellCenter));
        const auto at = std::find(e.resultsList.begin(), e.resultsList.end(), c);
        cells.push_back(cell(at != e.resultsList.end() ? placeText(static_cast<size_t>(at - e.resultsList.begin()))
                                                       : std::string(),
                             800, kCellCenter));
        row(cells);
      }
      break;
    }
    default:
      break;
  }
  return rows;
}

TRaceDirectTable TRacePrintout::directTable(TZentorEvent& e, int32_t kind,
                                            const std::vector<int32_t>& sessions, IKartLookup* karts) {
  TRaceDirectTable t;
  switch (kind) {
    case kSessionTable:
      t.title = "Таблица заездов";
      t.landscape = e.reglament == 0 && e.kartCount() >= 7;
      t.headers.push_back("№");
      for (const int32_t id : e.kartIds) t.headers.push_back(std::to_string(kartNumber(karts, id)));
      for (const int32_t i : chosenSessions(e, sessions)) {
        const TSessionsListItem& s = *e.sessionAt(i);
        std::vector<std::string> r{std::to_string(s.number)};
        for (size_t k = 0; k < e.kartIds.size(); ++k) {
          r.push_back(k < seatsOf(s).size() ? seatText(e, seatsOf(s)[k], true) : std::string());
        }
        t.rows.push_back(std::move(r));
      }
      break;
    case kQualification: {
      t.title = "Результаты квалификации";
      const bool weights = anyWeight(e);
      t.headers = weights ? std::vector<std::string>{"Место", "Имя", "Довес", "Время"}
                          : std::vector<std::string>{"Место", "Имя", "Время"};
      for (size_t i = 0; i < e.qualList.size(); ++i) {
        const TEventCompetitor* c = e.qualList[i];
        std::vector<std::string> r{placeText(i), c->name};
        if (weights) r.push_back(addWeightText(e, e.indexOfCompetitor(c->id)));
        r.push_back(qualListTimeText(e, static_cast<int32_t>(i)));
        t.rows.push_back(std::move(r));
      }
      break;
    }
    case kRaceResults:
      t.title = "Результаты гонки";
      t.headers = {"Место", "Имя", "Очки", "Лучш. круг"};
      for (size_t i = 0; i < e.resultsList.size(); ++i) {
        const TEventCompetitor* c = e.resultsList[i];
        t.rows.push_back({placeText(i), c->name, resultsListPointsText(e, static_cast<int32_t>(i)),
                          eventTimeText(c->bestTime())});
      }
      break;
    case kTeams:
      t.title = "Командный зачет";
      t.headers = {"Место", "Название", "Результат"};
      for (size_t i = 0; i < e.teams.size(); ++i) {
        t.rows.push_back({placeText(i), e.teams[i]->name, e.teamResultText(*e.teams[i])});
      }
      break;
    case kBestLap:
      t.title = "Лучшее время";
      t.headers = {"Место", "Имя", "Довес", "Время"};
      e.rebuildBestTimeView();
      for (size_t i = 0; i < e.bestTimeView.size(); ++i) {
        const TEventCompetitor* c = e.bestTimeView[i];
        t.rows.push_back({placeText(i), c->name, std::string(), eventTimeText(c->bestTime())});
      }
      break;
    default:
      break;  // the competitor list and the grid print through templates only
  }
  return t;
}

int TRacePrintout::renderDirect(const TRaceDirectTable& table, const TRacePageTexts& texts,
                                QPagedPaintDevice& device) {
  if (table.headers.empty()) return 0;
  device.setPageLayout(QPageLayout(QPageSize(QPageSize::A4),
                                   table.landscape ? QPageLayout::Landscape : QPageLayout::Portrait,
                                   QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter));
  QPainter painter;
  if (!painter.begin(&device)) return -1;
  const QRect page = painter.viewport();
  const int width = page.width();
  const int height = page.height();

  QFont headerFont = painter.font();
  headerFont.setPointSizeF(16);
  QFont footerFont = painter.font();
  footerFont.setPointSizeF(10);
  QFont tableFont = footerFont;
  QFont titleFont = tableFont;
  titleFont.setBold(true);

  // The columns: the place as wide as "  Место  ", the name a third of the
  // width, every other an eighth; the session table shares the width out.
  const QFontMetrics tm(tableFont, &device);
  const int rowHeight = static_cast<int>(tm.height() * 1.2);
  std::vector<int> widths;
  const size_t columns = table.headers.size();
  if (table.title == "Таблица заездов") {
    const int first = tm.horizontalAdvance("  Место  ");
    widths.push_back(first);
    const int rest = columns > 1 ? (width - first) / static_cast<int>(columns - 1) : 0;
    for (size_t c = 1; c < columns; ++c) widths.push_back(rest);
  } else {
    widths.push_back(tm.horizontalAdvance("  Место  "));
    widths.push_back(width / 3);
    for (size_t c = 2; c < columns; ++c) widths.push_back(width / 8);
  }
  int tableWidth = 0;
  for (const int w : widths) tableWidth += w;
  const int left = std::max(0, (width - tableWidth) / 2);

  int pages = 0;
  size_t next = 0;
  do {
    if (pages > 0 && !device.newPage()) break;
    ++pages;
    // Header: the club's texts, a line, the logo in the right quarter, the
    // event's name.
    painter.setFont(headerFont);
    const QFontMetrics hm(headerFont, &device);
    int y = 0;
    painter.setPen(Qt::black);
    painter.drawText(QRect(0, y, width * 3 / 4, hm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     QString::fromStdString(texts.headerLeft));
    painter.drawText(QRect(0, y, width * 3 / 4, hm.height()), Qt::AlignRight | Qt::AlignVCenter,
                     QString::fromStdString(texts.headerRight));
    if (!texts.logo.isNull()) {
      const QImage logo = texts.logo.scaled(width / 4, hm.height() * 3, Qt::KeepAspectRatio,
                                            Qt::SmoothTransformation);
      painter.drawImage(QPoint(width - logo.width(), 0), logo);
    }
    y += hm.height() + hm.height() / 4;
    painter.drawLine(0, y, width * 3 / 4, y);
    y += hm.height() / 4;
    painter.drawText(QRect(0, y, width * 3 / 4, hm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     QString::fromStdString(texts.eventName));
    y += hm.height() * 2;

    // Footer.
    const QFontMetrics fm(footerFont, &device);
    const int footerTop = height - fm.height() - fm.height() / 2;
    painter.setFont(footerFont);
    painter.drawLine(0, footerTop, width, footerTop);
    painter.drawText(QRect(0, footerTop + fm.height() / 4, width, fm.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(texts.footerLeft));
    painter.drawText(QRect(0, footerTop + fm.height() / 4, width, fm.height()),
                     Qt::AlignRight | Qt::AlignVCenter,
                     QString::fromStdString(texts.footerRight).arg(pages));

    // The title above the table's left edge, then the header row and the
    // rows that fit.
    painter.setFont(titleFont);
    painter.drawText(QRect(left, y, tableWidth, rowHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     QString::fromStdString(table.title));
    y += rowHeight;
    painter.setFont(tableFont);
    auto drawRow = [&](const std::vector<std::string>& cells, bool header) {
      int x = left;
      for (size_t c = 0; c < columns; ++c) {
        const QRect box(x, y, widths[c], rowHeight);
        painter.drawRect(box);
        const int align = header || c == 0 ? Qt::AlignHCenter : (c == 1 ? Qt::AlignLeft : Qt::AlignRight);
        const QString text = c < cells.size() ? QString::fromStdString(cells[c]) : QString();
        painter.drawText(box.adjusted(tm.averageCharWidth() / 2, 0, -tm.averageCharWidth() / 2, 0),
                         align | Qt::AlignVCenter,
                         tm.elidedText(text, Qt::ElideRight, widths[c] - tm.averageCharWidth()));
        x += widths[c];
      }
      y += rowHeight;
    };
    drawRow(table.headers, true);
    while (next < table.rows.size() && y + rowHeight <= footerTop - rowHeight / 2) {
      drawRow(table.rows[next++], false);
    }
  } while (next < table.rows.size());
  painter.end();
  return pages;
}

int TRacePrintout::renderTemplate(TPrintConstructor& printTemplate, TZentorEvent& event,
                                  int32_t kind, const std::vector<int32_t>& sessions,
                                  IKartLookup* karts, QPagedPaintDevice& device) {
  printTemplate.placeholders["%_RACENAME"] = event.name();
  printTemplate.placeholders["%_PRINTTITLE"] = templateTitle(kind);
  if (kind == kCompetitors) {
    // The template's competitor list, when it has one, shows the same names.
    std::vector<TPrintConsturctorRaceCompetitor> names;
    for (const auto& c : event.competitors) names.push_back({c->name, std::string()});
    printTemplate.setRaceCompetitors(names);
  }
  printTemplate.setRaceResults(templateRows(event, kind, sessions, karts));
  return printTemplate.drawPages(device);
}

}  // namespace zz
