/*
 * Builds and paints the race table from the event. refresh has the event rebuild its race-table
 * lists, then turns them into text cells with colours: a header row, then one row per competitor,
 * with columns for the name, each session, the points total "P" and the rank "R". paintEvent reads
 * only cells_, so the content changes only on refresh, which setEvent also calls. Row height and
 * name width come from the widget's current size, so a resize reflows the grid without a rebuild.
 * Run cells are stored as "PTS:place,points" text, and parseSplit reads them back for the diagonal
 * split drawing.
 */
#include "app/TraceTableForm.h"

#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QRegularExpression>

#include <algorithm>

#include "common/KartTypes.h"
// The event model names a field "slots", which Qt defines as a keyword.
#undef slots
#include "events/EventNumbers.h"
#include "events/TZentorEvent.h"
#include "timing/IKartLookup.h"

namespace zz {
namespace {

const QColor kWhite(255, 255, 255);
const QColor kBlack(0, 0, 0);
const QColor kGreyText(128, 128, 128);
const QColor kGreyCell(176, 176, 176);

// The name column is at least this wide, so names stay readable in a
// narrow window.
constexpr int kMinNameWidth = 140;

}  // namespace

TraceTableForm::TraceTableForm(IKartLookup* karts, QWidget* parent)
    : QWidget(parent, Qt::Tool), karts_(karts) {
  setWindowTitle(QString::fromUtf8("Сетка заездов"));
  resize(720, 420);
  setAutoFillBackground(true);
}

void TraceTableForm::setEvent(TZentorEvent* event) {
  event_ = event;
  // A null event keeps the previous title; only the grid is emptied.
  if (event_ != nullptr) setWindowTitle(QString::fromStdString(event_->name()));
  refresh();
}

bool TraceTableForm::parseSplit(const QString& text, int& place, int& points) {
  // Anchored, so only the whole text matches: "PTS:-3,12" gives place -3 and points 12. On any
  // other text it returns false and leaves place and points unchanged.
  static const QRegularExpression kSplit(QStringLiteral("^PTS:(-?\\d+),(-?\\d+)$"));
  const QRegularExpressionMatch match = kSplit.match(text);
  if (!match.hasMatch()) return false;
  place = match.captured(1).toInt();
  points = match.captured(2).toInt();
  return true;
}

void TraceTableForm::refresh() {
  // Cleared before the null check, so with no event the grid is empty and paintEvent draws the
  // placeholder.
  cells_.clear();
  gridVisible_ = false;
  if (event_ == nullptr) {
    update();
    return;
  }
  // Must run before reading raceTableSessions and raceTableCompetitors, which it fills.
  event_->rebuildRaceTable();
  const auto& sessions = event_->raceTableSessions;
  const auto& rows = event_->raceTableCompetitors;
  gridVisible_ = !rows.empty();
  // Name, one per session, then P and R: 4 sessions give 7 columns, with P at 5 and R at 6.
  const size_t columns = sessions.size() + 3;
  const Cell header{QString(), kWhite, kBlack};

  std::vector<Cell> top(columns, header);
  top[0].text = QString::fromUtf8("Имя");
  for (size_t c = 0; c < sessions.size(); ++c) top[c + 1].text = QString::number(c + 1);
  top[columns - 2].text = QStringLiteral("P");
  top[columns - 1].text = QStringLiteral("R");
  cells_.push_back(std::move(top));

  for (size_t r = 0; r < rows.size(); ++r) {
    const TEventCompetitor* competitor = rows[r];
    std::vector<Cell> line(columns, header);
    // Without a number, the row's position (r + 1) is shown instead.
    const QString number =
        competitor->number.empty() ? QString::number(r + 1) : QString::fromStdString(competitor->number);
    line[0].text = number + ". " + QString::fromStdString(competitor->name);
    for (size_t c = 0; c < sessions.size(); ++c) {
      const TSessionsListItem* s = sessions[c];
      Cell& cell = line[c + 1];
      const int32_t slot = s->slotOf(competitor->id);
      // A recorded run takes precedence over the seat; a nonzero corrected position overrides the
      // raw one.
      if (const TRaceRunItem* run = competitor->findRun(s->key)) {
        const int32_t place = run->correctedPosition != 0 ? run->correctedPosition : run->position;
        cell.text = QStringLiteral("PTS:%1,%2").arg(place).arg(run->points);
      } else if (slot != -1) {
        const int32_t kartId = s->slots[static_cast<size_t>(slot)].kartId;
        if (karts_ != nullptr) {
          const TKart kart = karts_->getKartById(kartId);
          if (kart.id != -1) cell.text = QString::number(kart.kartNum);
        }
        cell.foreground = kGreyText;
      } else {
        cell.background = kGreyCell;
        cell.foreground = kGreyText;
      }
    }
    // Penalty is added before truncating; a total of zero is left blank.
    const int32_t total = truncToInt(competitor->totalPoints() + competitor->penalty);
    if (total != 0) line[columns - 2].text = QString::number(total);
    const auto& results = event_->resultsList;
    // R is the competitor's 1-based index in resultsList; blank when absent.
    const auto found = std::find(results.begin(), results.end(), competitor);
    if (found != results.end()) line[columns - 1].text = QString::number(found - results.begin() + 1);
    cells_.push_back(std::move(line));
  }
  update();
}

// Rows share the height, minus 1 for the border, with a minimum of 12: 420 pixels and 10 rows give
// 41.
int TraceTableForm::rowHeight() const { return std::max(12, height() / std::max(1, rowCount()) - 1); }

int TraceTableForm::nameColumnWidth() const {
  // Session, P and R cells are squares of rowHeight; the name column takes the rest, at least 140:
  // width 720, 7 columns, rowHeight 41 give 720 - 246 - 1 = 473.
  return std::max(kMinNameWidth, width() - (columnCount() - 1) * rowHeight() - 1);
}

QFont TraceTableForm::namesFont(const QFont& cellFont) const {
  // A long name in a narrow window is drawn smaller rather than cut off.
  QFont nameFont = cellFont;
  const QFontMetrics metrics(cellFont);
  int widest = 0;
  for (const auto& line : cells_) widest = std::max(widest, metrics.horizontalAdvance(line[0].text));
  // Eight pixels of padding, covering the 4-pixel left inset used when names are drawn.
  const int room = nameColumnWidth() - 8;
  if (widest <= room || room <= 0) return nameFont;
  // Starts at a proportional guess (16 px, room 200, widest 400 gives 8), then steps down until
  // the widest name fits, stopping at 6.
  int pixels = std::max(6, cellFont.pixelSize() * room / widest);
  // Glyph widths do not scale exactly with the size.
  for (; pixels > 6; --pixels) {
    nameFont.setPixelSize(pixels);
    int wide = 0;
    const QFontMetrics smaller(nameFont);
    for (const auto& line : cells_) wide = std::max(wide, smaller.horizontalAdvance(line[0].text));
    if (wide <= room) break;
  }
  nameFont.setPixelSize(pixels);
  return nameFont;
}

void TraceTableForm::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().window());
  if (!gridVisible_ || cells_.empty()) {
    painter.setPen(kGreyText);
    painter.drawText(rect(), Qt::AlignCenter, QString::fromUtf8("Нет участников в гоночных заездах"));
    return;
  }
  const int rows = rowCount();
  const int columns = columnCount();
  const int rowHeight = this->rowHeight();
  const int nameWidth = nameColumnWidth();
  QFont font = painter.font();
  // Text is 80% of the row height; split cells use half that size so two numbers fit.
  font.setPixelSize(std::max(6, rowHeight * 8 / 10));
  QFont halfFont = font;
  halfFont.setPixelSize(std::max(5, font.pixelSize() / 2));
  const QFont nameFont = namesFont(font);

  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      const Cell& cell = cells_[r][c];
      // Column 0 starts at x 0; each later column follows the name column at rowHeight spacing.
      const int x = c == 0 ? 0 : nameWidth + (c - 1) * rowHeight;
      const QRect box(x, r * rowHeight, c == 0 ? nameWidth : rowHeight, rowHeight);
      painter.fillRect(box, cell.background);
      painter.setPen(cell.foreground);
      int place = 0;
      int points = 0;
      if (parseSplit(cell.text, place, points)) {
        // Place goes in the upper-left triangle, points in the lower-right.
        painter.drawLine(box.bottomLeft(), box.topRight());
        painter.setFont(halfFont);
        // Each number sits at the centre of its triangle.
        const QSize half(box.width() / 2, box.height() / 2);
        QRect upperLeft(QPoint(), half);
        upperLeft.moveCenter(QPoint(box.left() + box.width() / 3, box.top() + box.height() / 3));
        QRect lowerRight(QPoint(), half);
        lowerRight.moveCenter(QPoint(box.left() + box.width() * 2 / 3, box.top() + box.height() * 2 / 3));
        painter.drawText(upperLeft, Qt::AlignCenter, QString::number(place));
        painter.drawText(lowerRight, Qt::AlignCenter, QString::number(points));
      } else {
        painter.setFont(c == 0 ? nameFont : font);
        const int align = c == 0 ? int(Qt::AlignLeft | Qt::AlignVCenter) : int(Qt::AlignCenter);
        painter.drawText(box.adjusted(c == 0 ? 4 : 0, 0, 0, 0), align, cell.text);
      }
      // The border is drawn after the content so the cell's fill does not cover it.
      painter.setPen(kBlack);
      painter.drawRect(box);
    }
  }
}

}  // namespace zz
