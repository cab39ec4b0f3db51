#include "print/TTicketPrintout.h"

#include <QFontMetrics>
#include <QPageLayout>
#include <QPageSize>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "common/Cp1251.h"

namespace zz {

std::vector<TAddText> TTicketPrintout::parseAddTexts(const std::string& content) {
  std::vector<TAddText> texts;
  std::istringstream in(content);
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() > 511) line.resize(511);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    TAddText t;
    int consumed = -1;
    if (std::sscanf(line.c_str(), "%d,%d,%d,%n", &t.x, &t.y, &t.fontSize, &consumed) != 3 ||
        consumed < 0) {
      continue;
    }
    if (t.fontSize <= 0 || t.fontSize > 200) continue;  // no font of that size
    t.text = fromCp1251(line.substr(static_cast<size_t>(consumed)));
    texts.push_back(std::move(t));
  }
  return texts;
}

std::vector<TAddText> TTicketPrintout::readAddTexts(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream content;
  content << in.rdbuf();
  return parseAddTexts(content.str());
}

namespace {

// The running layout of a ticket: lines stacked from the top.
class TTicketLayout {
 public:
  TTicketLayout(QPainter& painter, int left, int top, int width)
      : painter_(painter), left_(left), top_(top), width_(width) {
    font_ = painter.font();
  }

  int fontPixels() const { return font_.pixelSize(); }
  void setFontPixels(int pixels) {
    font_.setPixelSize(std::max(1, pixels));
    painter_.setFont(font_);
  }
  // The font height that makes `reference` fill `share` of the width.
  int scaledPixels(const QString& reference, double share) const {
    const int textWidth = QFontMetrics(font_, painter_.device()).horizontalAdvance(reference);
    if (textWidth <= 0) return fontPixels();
    return static_cast<int>(std::lround(fontPixels() * share * width_ / textWidth));
  }
  int textWidth(const QString& text) const {
    return QFontMetrics(font_, painter_.device()).horizontalAdvance(text);
  }

  void line(const QString& text, int flags = Qt::AlignHCenter) {
    const int height = QFontMetrics(font_, painter_.device()).height();
    const QRect box(left_, top_, width_, height);
    painter_.drawText(box, flags | Qt::AlignVCenter | Qt::TextSingleLine, text);
    lines_.push_back({text, box, fontPixels()});
    top_ += height;
  }

  int& top() { return top_; }
  int left() const { return left_; }
  int width() const { return width_; }
  std::vector<TTicketLine>& lines() { return lines_; }

 private:
  QPainter& painter_;
  QFont font_;
  int left_, top_, width_;
  std::vector<TTicketLine> lines_;
};

}  // namespace

std::vector<TTicketLine> TTicketPrintout::render(const TTicketData& ticket, QPagedPaintDevice& device,
                                                 QPoint physicalOffset) {
  QPainter painter;
  if (!painter.begin(&device)) return {};
  const int resolution = device.logicalDpiX();
  const int fifteenMm = resolution * 150 / 254;
  // At least 15 mm from the paper's edges: a printer whose unprintable edge
  // is narrower gives up the difference on both sides.
  const QRect printable(0, 0, device.width(), device.height());
  const int offsetX = physicalOffset.x();
  const int offsetY = physicalOffset.y();
  int left = 0;
  int width = printable.width();
  if (offsetX < fifteenMm) {
    width -= 2 * (fifteenMm - offsetX);
    left = fifteenMm - offsetX;
  }
  const int top = std::max(offsetY, fifteenMm) - offsetY;
  QFont base("Tahoma");
  base.setPixelSize(std::max(1, resolution / 6));
  painter.setFont(base);
  TTicketLayout layout(painter, left, top, std::max(1, width));

  layout.setFontPixels(layout.scaledPixels("00.00.0000", 2.0 / 3.0));
  const int dateFont = layout.fontPixels();
  layout.line(QString::fromStdString(ticket.date));
  if (ticket.clientName.empty()) {
    layout.line(" ");
  } else {
    const QString name = QString::fromStdString(ticket.clientName);
    if (layout.textWidth(name) > layout.width()) layout.setFontPixels(layout.scaledPixels(name, 1.0));
    layout.line(name);
    layout.setFontPixels(dateFont);
  }
  layout.line("ЗАЕЗД");
  layout.setFontPixels(layout.scaledPixels("000", 1.0));
  layout.line(QString::number(ticket.sessionNumber));
  if (!ticket.kartType.empty()) {
    const QString kart = QString::fromStdString(ticket.kartType);
    const QString reference = kart.size() < 8 ? QString(kShortNameReference) : kart;
    layout.setFontPixels(layout.scaledPixels(reference, 1.0));
    layout.line(kart);
  }
  int lowest = layout.top();
  for (const TAddText& add : ticket.addTexts) {
    QFont font("Tahoma");
    font.setPixelSize(std::max(1, add.fontSize * resolution / 72));
    painter.setFont(font);
    const QString text = QString::fromStdString(add.text);
    const QFontMetrics metrics(font, &device);
    const QRect box(printable.left() + add.x, printable.top() + add.y, metrics.horizontalAdvance(text),
                    metrics.height());
    painter.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine | Qt::TextDontClip, text);
    layout.lines().push_back({text, box, font.pixelSize()});
    // Below the free text's line, so the rule does not cross it.
    lowest = std::max(lowest, box.bottom() + 1 + box.height() / 4);
  }
  layout.top() = lowest;
  painter.save();
  painter.setPen(QPen(Qt::black, 2));
  painter.drawLine(layout.left(), layout.top(), layout.left() + layout.width(), layout.top());
  painter.restore();
  layout.top() += 8;
  layout.setFontPixels(layout.scaledPixels(QString::fromStdString(ticket.footer), 2.0 / 3.0));
  layout.line(QString::fromStdString(ticket.footer), Qt::AlignRight);
  layout.line(" ");
  layout.line(" ");
  painter.end();
  return layout.lines();
}

int TTicketPrintout::renderToPdf(const TTicketData& ticket, const std::string& path,
                                 std::vector<TTicketLine>* lines) {
  QPdfWriter pdf(QString::fromStdString(path));
  pdf.setTitle("Zedu Ziduvi");
  pdf.setResolution(203);  // a receipt printer's 8 dots per mm
  pdf.setPageLayout(QPageLayout(QPageSize(QSizeF(80, 200), QPageSize::Millimeter), QPageLayout::Portrait,
                                QMarginsF(0, 0, 0, 0)));
  std::vector<TTicketLine> drawn = render(ticket, pdf);
  if (drawn.empty()) return -1;
  if (lines) *lines = std::move(drawn);
  return 0;
}

}  // namespace zz
