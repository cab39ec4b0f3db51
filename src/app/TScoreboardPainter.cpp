#include "app/TScoreboardPainter.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <agg_basics.h>
#include <agg_conv_curve.h>
#include <agg_font_cache_manager.h>
#include <agg_font_freetype.h>
#include <agg_path_storage.h>
#include <agg_pixfmt_rgba.h>
#include <agg_rasterizer_scanline_aa.h>
#include <agg_renderer_base.h>
#include <agg_renderer_scanline.h>
#include <agg_rendering_buffer.h>
#include <agg_scanline_u.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace zz {

namespace {

// Calibri is named by the design; Carlito has its metrics. DejaVu is the
// last resort on a machine without either.
const char* const kFontFiles[] = {
    "/usr/share/fonts/truetype/crosextra/Carlito-Regular.ttf",
    "/usr/share/fonts/truetype/msttcorefonts/calibri.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
};

constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kGreen = 0x00FF00;
constexpr uint32_t kRed = 0xFF0000;
constexpr uint32_t kGrey = 0x505050;  // (80, 80, 80)
constexpr uint32_t kBlack = 0x000000;

agg::rgba8 colour(uint32_t rgb) {
  return agg::rgba8((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF, 255);
}

// UTF-8 to code points; a malformed byte stands for itself.
std::vector<uint32_t> codePoints(const std::string& text) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (i + static_cast<size_t>(extra) >= text.size()) extra = 0;  // cut short
    uint32_t cp = extra == 0 ? c : (c & (0x3F >> extra));
    for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out.push_back(cp);
    i += static_cast<size_t>(extra) + 1;
  }
  return out;
}

// The first n code points of a UTF-8 text.
std::string firstCodePoints(const std::string& text, size_t n) {
  size_t i = 0;
  for (size_t count = 0; i < text.size() && count < n; ++count) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    i += c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  }
  return text.substr(0, std::min(i, text.size()));
}

template <typename... Args>
std::string format(const char* pattern, Args... args) {
  char text[128];
  std::snprintf(text, sizeof text, pattern, args...);
  return text;
}

// The face's average character width as a share of its em (the OS/2
// table's xAvgCharWidth): the fonts are set narrower than the face by
// asking for an average width, as the window system's fonts do.
double averageWidthShare(const char* file) {
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) return 0.5;
  double share = 0.5;
  FT_Face face = nullptr;
  if (FT_New_Face(library, file, 0, &face) == 0) {
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    if (os2 != nullptr && face->units_per_EM > 0 && os2->xAvgCharWidth > 0) {
      share = static_cast<double>(os2->xAvgCharWidth) / face->units_per_EM;
    }
    FT_Done_Face(face);
  }
  FT_Done_FreeType(library);
  return share;
}

}  // namespace

// The AGG pipeline over one buffer: the rasterizer for the cells and the
// FreeType engine with its glyph cache for the texts.
class TScoreboardPainter::TCanvas {
 public:
  using PixelFormat = agg::pixfmt_bgra32;
  using BaseRenderer = agg::renderer_base<PixelFormat>;
  using SolidRenderer = agg::renderer_scanline_aa_solid<BaseRenderer>;
  using FontEngine = agg::font_engine_freetype_int32;
  using FontManager = agg::font_cache_manager<FontEngine>;

  TCanvas() : fonts_(engine_) {
    for (const char* file : kFontFiles) {
      if (!std::ifstream(file).good()) continue;
      if (engine_.load_font(file, 0, agg::glyph_ren_outline)) {
        engine_.flip_y(true);
        engine_.hinting(false);
        widthShare_ = averageWidthShare(file);
        loaded_ = true;
        break;
      }
    }
  }

  bool loaded() const { return loaded_; }

  void attach(uint8_t* pixels, int width, int height, int stride) {
    buffer_.attach(pixels, static_cast<unsigned>(width), static_cast<unsigned>(height), stride);
    format_.attach(buffer_);
    base_.attach(format_);
    solid_.attach(base_);
  }

  void clear(uint32_t rgb) { base_.clear(colour(rgb)); }

  void polygon(const std::vector<std::pair<double, double>>& corners, uint32_t rgb) {
    agg::path_storage path;
    path.move_to(corners[0].first, corners[0].second);
    for (size_t i = 1; i < corners.size(); ++i) path.line_to(corners[i].first, corners[i].second);
    path.close_polygon();
    rasterizer_.reset();
    rasterizer_.add_path(path);
    solid_.color(colour(rgb));
    agg::render_scanlines(rasterizer_, scanline_, solid_);
  }

  // Em height and average character width of the font to use, px.
  void font(double height, double averageWidth) {
    if (!loaded_) return;
    engine_.height(height);
    engine_.width(averageWidth / widthShare_);
  }

  double width(const std::string& text) {
    if (!loaded_) return 0;
    double x = 0;
    for (uint32_t cp : codePoints(text)) {
      const agg::glyph_cache* glyph = fonts_.glyph(cp);
      if (glyph != nullptr) x += glyph->advance_x;
    }
    return x;
  }

  void text(const std::string& text, double x, double baseline, uint32_t rgb) {
    if (!loaded_) return;
    solid_.color(colour(rgb));
    double y = baseline;
    for (uint32_t cp : codePoints(text)) {
      const agg::glyph_cache* glyph = fonts_.glyph(cp);
      if (glyph == nullptr) continue;
      // Outlines through the same rasterizer as the cells: anti-aliased
      // at any size, and no glyph bitmaps to keep.
      fonts_.init_embedded_adaptors(glyph, x, y);
      if (glyph->data_type == agg::glyph_data_outline) {
        agg::conv_curve<FontManager::path_adaptor_type> curves(fonts_.path_adaptor());
        rasterizer_.reset();
        rasterizer_.add_path(curves);
        agg::render_scanlines(rasterizer_, scanline_, solid_);
      }
      x += glyph->advance_x;
      y += glyph->advance_y;
    }
  }

 private:
  agg::rendering_buffer buffer_;
  PixelFormat format_{buffer_};
  BaseRenderer base_{format_};
  SolidRenderer solid_{base_};
  agg::rasterizer_scanline_aa<> rasterizer_;
  agg::scanline_u8 scanline_;
  FontEngine engine_;
  FontManager fonts_;
  double widthShare_ = 0.5;
  bool loaded_ = false;
};

TScoreboardPainter::TScoreboardPainter() : canvas_(std::make_unique<TCanvas>()) {}
TScoreboardPainter::~TScoreboardPainter() = default;

bool TScoreboardPainter::fontLoaded() const { return canvas_->loaded(); }

TScoreboardPainter::TMetrics TScoreboardPainter::metricsFor(int height) {
  TMetrics m;
  m.rowPitch = height / 22;
  m.cellHeight = 0.9 * m.rowPitch;
  m.unit = 1.25 * m.cellHeight;
  return m;
}

void TScoreboardPainter::setMetrics(int height) { metrics_ = metricsFor(height); }

double TScoreboardPainter::textWidth(const std::string& utf8, bool header) {
  const double h = metrics_.cellHeight;
  if (header) canvas_->font(0.6 * h, 0.8 * h * 2.0 / 7.0);
  else canvas_->font(h, h * 2.0 / 7.0);
  return canvas_->width(utf8);
}

// ---------------------------------------------------------------- texts

std::string TScoreboardPainter::timeText(int32_t ms) {
  if (ms <= 0) return "";
  const int32_t hours = ms / 3600000;
  const int32_t minutes = ms / 60000 % 60;
  const int32_t seconds = ms / 1000 % 60;
  const int32_t thousandths = ms % 1000;
  if (hours > 0) return format("%d:%02d:%02d.%03d", hours, minutes, seconds, thousandths);
  if (minutes > 0) return format("%d:%02d.%03d", minutes, seconds, thousandths);
  return format("%d.%03d", seconds, thousandths);
}

std::string TScoreboardPainter::countText(int32_t count) { return count > 0 ? std::to_string(count) : ""; }

std::string TScoreboardPainter::raceGapText(int32_t gap) {
  if (gap > 0) return "+" + timeText(gap);
  if (gap < 0) return "+" + std::to_string(-static_cast<int64_t>(gap)) + " кр";
  return "";
}

std::string TScoreboardPainter::qualGapText(int32_t gap) { return gap > 0 ? "+" + timeText(gap) : ""; }

std::string TScoreboardPainter::clockText(int32_t seconds) {
  const int32_t s = std::max(seconds, 0);
  return format("%02d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
}

std::string TScoreboardPainter::qualificationText(const TEventResultsItem& item) {
  if (item.extraQualTime > 0) return timeText(item.extraQualTime) + "*";
  std::string text = timeText(item.qualTime);
  if (item.qualGap != 0) text += " (+" + timeText(item.qualGap) + ")";
  return text;
}

std::string TScoreboardPainter::pointsText(const TEventResultsItem& item) {
  if (item.penalty != 0) return format("%d (%-+d)", item.points + item.penalty, item.penalty);
  if (item.runs > 0) return format("%d", item.points);
  return "";
}

// ---------------------------------------------------------------- cells

double TScoreboardPainter::baselineOf(double top) const {
  const double h = metrics_.cellHeight;
  return top + h - h / 6.0;
}

std::string TScoreboardPainter::fitted(const std::string& text, double room) {
  if (textWidth(text) < room) return text;
  // Cut one character at a time until the text with "..." fits.
  for (size_t n = codePoints(text).size(); n > 0; --n) {
    const std::string candidate = firstCodePoints(text, n) + "...";
    if (textWidth(candidate) < room) return candidate;
  }
  return "...";
}

double TScoreboardPainter::positionCell(double x, double top, int32_t place) {
  const double U = metrics_.unit;
  const double bottom = top + metrics_.cellHeight;
  canvas_->polygon({{x, top}, {x + kPositionWidth * U, top}, {x + 0.8 * U, bottom}, {x, bottom}}, kWhite);
  TCell cell{TCell::Kind::kPosition, x, top, kPositionWidth * U, countText(place), 0, 0};
  cell.textWidth = textWidth(cell.text);
  cell.textX = x + (0.8 * U - cell.textWidth) / 2;
  canvas_->text(cell.text, cell.textX, baselineOf(top), kBlack);
  cells_.push_back(cell);
  return x + (kPositionWidth + kGap) * U;
}

double TScoreboardPainter::kartCell(double x, double top, int32_t number) {
  const double U = metrics_.unit;
  const double bottom = top + metrics_.cellHeight;
  const double w = kKartWidth * U;
  canvas_->polygon({{x, top}, {x + w, top}, {x + w, bottom}, {x - 0.2 * U, bottom}}, kRed);
  TCell cell{TCell::Kind::kKart, x, top, w, countText(number), 0, 0};
  cell.textWidth = textWidth(cell.text);
  cell.textX = x + (0.8 * w - cell.textWidth) / 2;
  canvas_->text(cell.text, cell.textX, baselineOf(top), kWhite);
  cells_.push_back(cell);
  return x + w + kGap * U;
}

double TScoreboardPainter::textCell(double x, double top, double widthU, const std::string& text, Align align,
                                    double gapU) {
  const double U = metrics_.unit;
  const double w = widthU * U;
  const double bottom = top + metrics_.cellHeight;
  canvas_->polygon({{x, top}, {x + w, top}, {x + w, bottom}, {x, bottom}}, kGrey);
  TCell cell{TCell::Kind::kText, x, top, w, fitted(text, w - 0.2 * U), 0, 0};
  cell.textWidth = textWidth(cell.text);
  cell.textX = align == Align::kLeft ? x + 0.1 * U : x + w - 0.1 * U - cell.textWidth;
  canvas_->text(cell.text, cell.textX, baselineOf(top), kWhite);
  cells_.push_back(cell);
  return x + w + gapU * U;
}

void TScoreboardPainter::label(const std::string& text, double x, double baseline, uint32_t rgb, bool header) {
  textWidth(text, header);  // selects the font
  canvas_->text(text, x, baseline, rgb);
  labels_.push_back(TLabel{text, x, baseline, header, rgb});
}

void TScoreboardPainter::columnTitle(const std::string& text, double x) {
  const double h = metrics_.cellHeight;
  const double lineHeight = 0.6 * h;
  const double firstBaseline = 2.0 * metrics_.rowPitch - 0.6 * h;
  const size_t split = text.find("\r\n");
  if (split == std::string::npos) {
    label(text, x, firstBaseline + lineHeight * 5.0 / 6.0, kWhite, true);
    return;
  }
  label(text.substr(0, split), x, firstBaseline, kWhite, true);
  label(text.substr(split + 2), x, firstBaseline + lineHeight, kWhite, true);
}

// ---------------------------------------------------------------- blocks

double TScoreboardPainter::sessionBlock(double x0, double top, int rows) {
  const double U = metrics_.unit;
  const double P = metrics_.rowPitch;
  const double right = x0 + (kPositionWidth + kKartWidth + kNameWidth + 2 * kLapWidth + kLapsWidth + kGapWidth +
                             7 * kGap) * U;
  const double baseline = baselineOf(top);
  // Title line.
  const std::string numberLabel = "НОМЕР ЗАЕЗДА:   ";
  label(numberLabel, x0, baseline, kWhite);
  label(std::to_string(session.sessionNumber), x0 + textWidth(numberLabel), baseline, kGreen);
  if (session.lapLimit > 0) {
    const std::string lapLabel = "КРУГ: ";
    const std::string lapValue = format("%d из %d", session.currentLap, session.lapLimit);
    const double lapX = (x0 + right - textWidth(lapLabel + lapValue)) / 2;
    label(lapLabel, lapX, baseline, kWhite);
    label(lapValue, lapX + textWidth(lapLabel), baseline, kGreen);
  }
  const std::string timeLabel = "ВРЕМЯ ЗАЕЗДА:   ";
  const double timeX = right - 0.1 * U - textWidth(timeLabel + "00:00:00");
  label(timeLabel, timeX, baseline, kWhite);
  label(clockText(session.timeValue), timeX + textWidth(timeLabel), baseline, kGreen);
  // Column titles, only on the screen's own top (the session block).
  columnTitle("№", x0 + 1.45 * U);
  columnTitle("ИМЯ ПИЛОТА", x0 + 2.65 * U);
  columnTitle("ЛУЧШИЙ\r\n    КРУГ", x0 + 7.05 * U);
  columnTitle("ПОСЛЕДНИЙ\r\n       КРУГ", x0 + 8.85 * U);
  columnTitle("КРУГИ", x0 + 10.75 * U);
  columnTitle("ОТСТАВАНИЕ", x0 + 12.35 * U);
  for (int i = 0; i < rows; ++i) {
    const double rowTop = top + 2 * P + i * P;
    const TSessionDataItem& row = session.rows[static_cast<size_t>(i)];
    double x = positionCell(x0, rowTop, i + 1);
    x = kartCell(x, rowTop, row.kartNumber);
    x = textCell(x, rowTop, kNameWidth, row.name, Align::kLeft);
    x = textCell(x, rowTop, kLapWidth, timeText(row.bestLap), Align::kRight);
    x = textCell(x, rowTop, kLapWidth, timeText(row.lastLap), Align::kRight);
    x = textCell(x, rowTop, kLapsWidth, countText(row.laps), Align::kRight);
    textCell(x, rowTop, kGapWidth, session.sort == 1 ? raceGapText(row.gap) : qualGapText(row.qualGap),
             Align::kLeft);
  }
  return right;
}

void TScoreboardPainter::bestDayBlock(double x0) {
  const double U = metrics_.unit;
  const double P = metrics_.rowPitch;
  const double right = x0 + (kPositionWidth + kKartWidth + kBestDayNameWidth + kLapWidth + 4 * kGap) * U;
  const double baseline = baselineOf(0);
  const TBestDayResultsItem& record = bestDay.items[0];
  label("РЕКОРД ТРАССЫ:  ", x0, baseline, kWhite);
  const double timeX = x0 + textWidth("РЕКОРД ТРАССЫ:     ");
  const std::string recordTime = timeText(record.result);
  label(recordTime, timeX, baseline, kGreen);
  label(record.name, timeX + textWidth(recordTime + "   "), baseline, kWhite);
  const std::string title = "ЛУЧШИЕ РЕЗУЛЬТАТЫ ДНЯ";
  label(title, (x0 + right - textWidth(title)) / 2, baselineOf(P), kWhite);
  for (int i = 0; i < 20; ++i) {
    const double rowTop = 2 * P + i * P;
    const TBestDayResultsItem& item = bestDay.items[static_cast<size_t>(i + 1)];
    double x = positionCell(x0, rowTop, i + 1);
    x = kartCell(x, rowTop, item.kartNumber);
    x = textCell(x, rowTop, kBestDayNameWidth, item.name, Align::kLeft);
    textCell(x, rowTop, kLapWidth, timeText(item.result), Align::kRight);
  }
}

double TScoreboardPainter::nextSessionsBlock(double x0, double top, int rows) {
  const double U = metrics_.unit;
  const double P = metrics_.rowPitch;
  const double rightColumnX = x0 + (kPositionWidth + kKartWidth + kNameWidth + 2 * kGap + 1.0) * U;
  const double titleBaseline = baselineOf(top + P);
  const std::string title = "СЛЕДУЮЩИЙ ЗАЕЗД № ";
  const double columns[2] = {x0, rightColumnX};
  for (int b = 0; b < 2; ++b) {
    label(title, columns[b], titleBaseline, kWhite);
    const int32_t run = preparation.blocks[static_cast<size_t>(b)].runNumber;
    if (run > 0) label(std::to_string(run), columns[b] + textWidth(title), titleBaseline, kGreen);
  }
  double right = 0;
  for (int i = 0; i < rows; ++i) {
    const double rowTop = top + 2 * P + i * P;
    double x = x0;
    for (int b = 0; b < 2; ++b) {
      const TEventPreparationBlock& block = preparation.blocks[static_cast<size_t>(b)];
      const TEventPreparationItem empty;
      const TEventPreparationItem& item =
          static_cast<size_t>(i) < block.items.size() ? block.items[static_cast<size_t>(i)] : empty;
      x = positionCell(x, rowTop, i + 1);
      x = kartCell(x, rowTop, item.kartNumber);
      x = b == 0 ? textCell(x, rowTop, kNameWidth, item.name, Align::kLeft, 1.0)
                 : textCell(x, rowTop, kNextNameWidth, item.name, Align::kLeft);
    }
    right = x;
  }
  return right;
}

void TScoreboardPainter::eventResultsBlock(double x0) {
  const double U = metrics_.unit;
  const double P = metrics_.rowPitch;
  label("РЕЗУЛЬТАТЫ", x0, baselineOf(0), kWhite);
  columnTitle("ИМЯ", x0 + 1.1 * U);
  columnTitle("КВАЛИФИКАЦИЯ", x0 + 5.6 * U);
  columnTitle("ОЧКИ", x0 + 8.8 * U);
  columnTitle("ЗАЕЗДЫ", x0 + 10.5 * U);
  columnTitle("ЛУЧШИЙ\r\n    КРУГ", x0 + 12.2 * U);
  const std::vector<TEventResultsItem>& items = eventResults.items;
  const int32_t firstPlace = items.empty() || items[0].id < 0 ? 1 : items[0].place;
  for (int i = 0; i < 20; ++i) {
    const double rowTop = 2 * P + i * P;
    const TEventResultsItem empty;
    const TEventResultsItem& item = static_cast<size_t>(i) < items.size() ? items[static_cast<size_t>(i)] : empty;
    const bool present = item.id >= 0;
    double x = positionCell(x0, rowTop, firstPlace + i);
    x = textCell(x, rowTop, kNameWidth, present ? item.name : "", Align::kLeft);
    x = textCell(x, rowTop, kQualWidth, present ? qualificationText(item) : "", Align::kRight);
    x = textCell(x, rowTop, kPointsWidth, present ? pointsText(item) : "", Align::kRight);
    x = textCell(x, rowTop, kRunsWidth, present ? countText(item.runs) : "", Align::kRight);
    textCell(x, rowTop, kLapWidth, present ? timeText(item.bestLap) : "", Align::kRight);
  }
}

void TScoreboardPainter::paint(uint8_t* pixels, int width, int height, int stride) {
  cells_.clear();
  labels_.clear();
  width_ = width;
  setMetrics(height);
  canvas_->attach(pixels, width, height, stride);
  canvas_->clear(kBlack);
  const double U = metrics_.unit;
  const double W = width;
  sessionX_ = 0.1 * U;
  if (displayMode == 0) {
    const double sessionEnd = sessionBlock(sessionX_, 0, 20);
    // The block's own width (11.1 U with its gaps) keeps its last column on
    // the screen.
    const double blockWidth = (kPositionWidth + kKartWidth + kBestDayNameWidth + kLapWidth + 4 * kGap) * U;
    bestDayX_ = std::max(W - blockWidth - 0.1 * U, sessionEnd + 0.5 * U);
    bestDayBlock(bestDayX_);
    return;
  }
  sessionBlock(sessionX_, 0, 9);
  nextSessionsTop_ = (2 + 9) * metrics_.rowPitch;
  const double nextEnd = nextSessionsBlock(sessionX_, nextSessionsTop_, 9);
  eventResultsX_ = std::max(W - 13.8 * U - 0.1 * U, nextEnd + 0.6 * U);
  eventResultsBlock(eventResultsX_);
}

}  // namespace zz
