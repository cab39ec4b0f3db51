// The event's headers come first: Qt's keyword macro `slots` would eat the
// planned sessions' member of that name.
#include "events/EventNumbers.h"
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

// The kart of a seat as "<number> <name>"; "" without a register or for a
// kart the register does not know.
std::string kartText(IKartLookup* karts, int32_t kartId) {
  if (karts == nullptr || kartId < 0) return std::string();
  const TKart kart = karts->getKartById(kartId);
  if (kart.id < 0) return std::string();
  return std::to_string(kart.kartNum) + " " + kart.name;
}

// A block of the ZEV session table: the seated competitors by start
// position; seats without a position keep their kart order after them.
TRaceDirectBlock sessionBlock(const TZentorEvent& e, const TSessionsListItem& s, IKartLookup* karts) {
  TRaceDirectBlock block;
  block.title = TRacePrintout::sessionBlockTitle(s);
  std::vector<const TSessionListItemCompetitor*> seated;
  for (const TSessionListItemCompetitor& seat : seatsOf(s)) {
    if (seat.competitorId > 0 && e.findCompetitor(seat.competitorId) != nullptr) seated.push_back(&seat);
  }
  std::stable_sort(seated.begin(), seated.end(),
                   [](const TSessionListItemCompetitor* a, const TSessionListItemCompetitor* b) {
                     const bool aPlaced = a->startPosition > 0;
                     const bool bPlaced = b->startPosition > 0;
                     if (aPlaced != bPlaced) return aPlaced;
                     return aPlaced && a->startPosition < b->startPosition;
                   });
  for (const TSessionListItemCompetitor* seat : seated) {
    const TEventCompetitor& c = *e.findCompetitor(seat->competitorId);
    block.rows.push_back({seat->startPosition > 0 ? std::to_string(seat->startPosition) : std::string(),
                          kartText(karts, seat->kartId), c.number, c.name,
                          formatFixed(c.totalPoints() + c.penalty, 1)});
  }
  return block;
}

}  // namespace

std::string TRacePrintout::sessionBlockTitle(const TSessionsListItem& s) {
  std::string name = s.name;
  if (name.empty()) {
    if (isRaceKind(s.sessionType)) {
      // Letters run A to Z; a number outside them is printed as it is.
      name = s.number >= 1 && s.number <= 26 ? std::string("Финал ") + static_cast<char>('A' + s.number - 1)
                                             : "Финал " + std::to_string(s.number);
    } else if (s.sessionType == kRunTrainingTime || s.sessionType == kRunTrainingLaps) {
      name = "Тренировка";
    } else {
      name = "Квалификация";
    }
  }
  return std::to_string(s.number) + ". " + name;
}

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
      if (e.reglament == 1) {
        t.layout = TRaceDirectTable::kSessionBlocks;
        t.headers = {"Старт", "Карт", "№", "Имя", "Очки"};
        for (const int32_t i : chosenSessions(e, sessions)) t.blocks.push_back(sessionBlock(e, *e.sessionAt(i), karts));
        break;
      }
      t.layout = TRaceDirectTable::kSessionGrid;
      t.landscape = e.kartCount() >= 7;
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
    case kCompetitors:
    case kRaceGrid: {
      // The same cells a template gets, drawn as a plain table.
      t.title = kind == kCompetitors ? "Список участников" : "Сетка заездов";
      const std::vector<TTableRow> rows = templateRows(e, kind, sessions, karts);
      if (rows.empty()) break;
      for (const TTableCell& c : rows.front().cells) t.headers.push_back(c.text);
      if (t.headers.front().empty()) t.headers.front() = "Место";
      for (size_t r = 1; r < rows.size(); ++r) {
        std::vector<std::string> texts;
        for (const TTableCell& c : rows[r].cells) texts.push_back(c.text);
        t.rows.push_back(std::move(texts));
      }
      t.landscape = t.headers.size() > 8;
      break;
    }
    default:
      break;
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
  QFont blockFont = titleFont;
  blockFont.setPointSizeF(11);
  // Above blocks the table's title heads the page a size larger than the
  // blocks' own titles.
  if (table.layout == TRaceDirectTable::kSessionBlocks) titleFont.setPointSizeF(13);
  const QFontMetrics titleMetrics(titleFont, &device);
  const int titleHeight = static_cast<int>(titleMetrics.height() * 1.2);

  // The columns: the place as wide as "  Место  ", the name a third of the
  // width, every other an eighth; the session grid shares the width out;
  // a session block has the start position, the kart, the start number,
  // the name and the points.
  const QFontMetrics tm(tableFont, &device);
  const int rowHeight = static_cast<int>(tm.height() * 1.2);
  const int placeWidth = tm.horizontalAdvance("  Место  ");
  std::vector<int> widths;
  std::vector<int> aligns;
  const size_t columns = table.headers.size();
  switch (table.layout) {
    case TRaceDirectTable::kSessionGrid: {
      widths.push_back(placeWidth);
      const int rest = columns > 1 ? (width - placeWidth) / static_cast<int>(columns - 1) : 0;
      for (size_t c = 1; c < columns; ++c) widths.push_back(rest);
      aligns.push_back(Qt::AlignHCenter);
      aligns.resize(columns, Qt::AlignLeft);  // every kart's cell holds a name
      break;
    }
    case TRaceDirectTable::kSessionBlocks: {
      // Kart models and full names are long: the blocks take the whole
      // width, the name what the other columns leave.
      const int start = tm.horizontalAdvance("  Старт  ");
      const int kart = width * 3 / 10;
      const int points = width / 10;
      widths = {start, kart, placeWidth, std::max(0, width - start - kart - placeWidth - points), points};
      aligns = {Qt::AlignHCenter, Qt::AlignLeft, Qt::AlignHCenter, Qt::AlignLeft, Qt::AlignRight};
      break;
    }
    case TRaceDirectTable::kResults:
      widths.push_back(placeWidth);
      widths.push_back(width / 3);
      for (size_t c = 2; c < columns; ++c) widths.push_back(width / 8);
      break;
  }
  widths.resize(columns, width / 8);
  if (aligns.empty()) {
    aligns.push_back(Qt::AlignHCenter);
    for (size_t c = 1; c < columns; ++c) aligns.push_back(c == 1 ? Qt::AlignLeft : Qt::AlignRight);
  }
  aligns.resize(columns, Qt::AlignRight);
  int tableWidth = 0;
  for (const int w : widths) tableWidth += w;
  const int left = std::max(0, (width - tableWidth) / 2);

  // Starts a page: header, footer and the table's title. Leaves y under
  // the title; false when the device gives no further page.
  int pages = 0;
  int y = 0;
  int bottom = 0;  // rows end above this
  auto startPage = [&]() -> bool {
    if (pages > 0 && !device.newPage()) return false;
    ++pages;
    // Header: the club's texts, a line, the logo in the right quarter, the
    // event's name.
    painter.setFont(headerFont);
    const QFontMetrics hm(headerFont, &device);
    y = 0;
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
    bottom = footerTop - rowHeight / 2;

    // The title above the table's left edge.
    painter.setFont(titleFont);
    painter.drawText(QRect(left, y, tableWidth, titleHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     QString::fromStdString(table.title));
    y += titleHeight;
    painter.setFont(tableFont);
    return true;
  };
  auto drawRow = [&](const std::vector<std::string>& cells, bool header) {
    int x = left;
    for (size_t c = 0; c < columns; ++c) {
      const QRect box(x, y, widths[c], rowHeight);
      painter.drawRect(box);
      const int align = header ? Qt::AlignHCenter : aligns[c];
      const QString text = c < cells.size() ? QString::fromStdString(cells[c]) : QString();
      painter.drawText(box.adjusted(tm.averageCharWidth() / 2, 0, -tm.averageCharWidth() / 2, 0),
                       align | Qt::AlignVCenter,
                       tm.elidedText(text, Qt::ElideRight, widths[c] - tm.averageCharWidth()));
      x += widths[c];
    }
    y += rowHeight;
  };

  if (table.layout != TRaceDirectTable::kSessionBlocks) {
    size_t next = 0;
    do {
      if (!startPage()) break;
      drawRow(table.headers, true);
      while (next < table.rows.size() && y + rowHeight <= bottom) drawRow(table.rows[next++], false);
    } while (next < table.rows.size());
    painter.end();
    return pages;
  }

  // Blocks: the session's title, the column captions and its seats, kept
  // on one page. A block that does not fit under the previous one starts
  // the next page; one taller than a whole page goes on over the next
  // pages with its title and captions repeated.
  const QFontMetrics bm(blockFont, &device);
  const int blockTitleHeight = static_cast<int>(bm.height() * 1.5);
  const int gap = rowHeight;
  auto drawBlockHead = [&](const TRaceDirectBlock& block) {
    painter.setFont(blockFont);
    painter.drawText(QRect(left, y, tableWidth, blockTitleHeight), Qt::AlignLeft | Qt::AlignBottom,
                     bm.elidedText(QString::fromStdString(block.title), Qt::ElideRight, tableWidth));
    y += blockTitleHeight + rowHeight / 4;
    painter.setFont(tableFont);
    drawRow(table.headers, true);
  };
  bool ok = startPage();
  bool pageHasBlock = false;
  for (size_t b = 0; ok && b < table.blocks.size(); ++b) {
    const TRaceDirectBlock& block = table.blocks[b];
    const int blockHeight = blockTitleHeight + rowHeight / 4 +
                            rowHeight * static_cast<int>(1 + block.rows.size());
    if (pageHasBlock) {
      if (y + gap + blockHeight > bottom) {
        ok = startPage();
        if (!ok) break;
      } else {
        y += gap;
      }
    }
    drawBlockHead(block);
    pageHasBlock = true;
    for (const std::vector<std::string>& row : block.rows) {
      if (y + rowHeight > bottom) {
        ok = startPage();
        if (!ok) break;
        drawBlockHead(block);
      }
      drawRow(row, false);
    }
  }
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
