#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/TDataSets.h"

namespace zz {

// Draws the full-screen scoreboard ("Табло") into a 32-bit pixel buffer
// with AGG and FreeType (Carlito, metric twin of Calibri): the live session
// with the best of the day, or, while a race event is open, the session,
// the next planned sessions and the event's results. Plain C++; the window
// (TscoreboardForm) owns one and copies its buffer to the screen.
//
// Metrics follow the buffer height: P = height / 22 (whole pixels) is the
// row pitch, h = 0.9 P the cell and font height, U = 1.25 h the unit of
// cell widths. Not thread-safe: the window's lock orders its use.
class TScoreboardPainter {
 public:
  struct TMetrics {
    int rowPitch = 0;      // P
    double cellHeight = 0; // h
    double unit = 0;       // U
  };
  // One filled cell as drawn: for the tests and the curious.
  struct TCell {
    enum class Kind { kPosition, kKart, kText };
    Kind kind = Kind::kText;
    double x = 0;          // left edge (the kart cell's top-left corner)
    double top = 0;
    double width = 0;
    std::string text;      // as drawn, after any cut to "..."
    double textX = 0;      // left edge of the text
    double textWidth = 0;
  };
  // A text drawn outside the cells (titles and column titles).
  struct TLabel {
    std::string text;
    double x = 0;
    double baseline = 0;
    bool header = false;   // in the smaller header font
    uint32_t rgb = 0;      // 0xRRGGBB
  };

  TScoreboardPainter();
  ~TScoreboardPainter();
  TScoreboardPainter(const TScoreboardPainter&) = delete;
  TScoreboardPainter& operator=(const TScoreboardPainter&) = delete;

  // False when no usable font file was found: cells are drawn, texts not.
  bool fontLoaded() const;
  static TMetrics metricsFor(int height);

  // The data shown; the window replaces them from the data client.
  TSessionData session;
  TBestDayResults bestDay;
  TEventResults eventResults;
  TEventPreparation preparation;
  int32_t displayMode = 0;   // 0 no race event, 1 race event open

  // Clears the buffer (B, G, R, A bytes per pixel, as QImage::Format_RGB32
  // keeps them) to black and draws everything.
  void paint(uint8_t* pixels, int width, int height, int stride);

  // What the last paint drew.
  const std::vector<TCell>& cells() const { return cells_; }
  const std::vector<TLabel>& labels() const { return labels_; }
  const TMetrics& metrics() const { return metrics_; }
  // The left edges of the blocks of the last paint: the session, the best
  // of the day (mode 0), the next sessions and the event results (mode 1).
  double sessionX() const { return sessionX_; }
  double bestDayX() const { return bestDayX_; }
  double nextSessionsTop() const { return nextSessionsTop_; }
  double eventResultsX() const { return eventResultsX_; }

  // Width of a UTF-8 text in the main or the header font at the current
  // metrics (after a paint, or setMetrics).
  double textWidth(const std::string& utf8, bool header = false);
  void setMetrics(int height);

  // The text forms of the scoreboard.
  static std::string timeText(int32_t ms);
  static std::string countText(int32_t count);
  static std::string raceGapText(int32_t gap);
  static std::string qualGapText(int32_t gap);
  static std::string clockText(int32_t seconds);
  static std::string qualificationText(const TEventResultsItem& item);
  static std::string pointsText(const TEventResultsItem& item);

  // Widths of the cells, in U, and their spacing.
  static constexpr double kGap = 0.1;
  static constexpr double kPositionWidth = 1.0;
  static constexpr double kKartWidth = 1.9;
  static constexpr double kNameWidth = 4.4;
  static constexpr double kNextNameWidth = 4.0;
  static constexpr double kBestDayNameWidth = 6.0;
  static constexpr double kLapWidth = 1.8;
  static constexpr double kLapsWidth = 1.5;
  static constexpr double kGapWidth = 2.0;
  static constexpr double kQualWidth = 3.0;
  static constexpr double kPointsWidth = 1.5;
  static constexpr double kRunsWidth = 1.5;

 private:
  class TCanvas;
  enum class Align { kLeft, kRight };

  double sessionBlock(double x0, double top, int rows);
  void bestDayBlock(double x0);
  double nextSessionsBlock(double x0, double top, int rows);
  void eventResultsBlock(double x0);
  // Each returns the x of the next cell (its right edge plus the gap).
  double positionCell(double x, double top, int32_t place);
  double kartCell(double x, double top, int32_t number);
  double textCell(double x, double top, double widthU, const std::string& text, Align align,
                  double gapU = kGap);
  void label(const std::string& text, double x, double baseline, uint32_t rgb, bool header = false);
  void columnTitle(const std::string& text, double x);
  double baselineOf(double top) const;
  // The text cut to "..." so that it is narrower than `room`.
  std::string fitted(const std::string& text, double room);

  std::unique_ptr<TCanvas> canvas_;
  TMetrics metrics_;
  int width_ = 0;
  std::vector<TCell> cells_;
  std::vector<TLabel> labels_;
  double sessionX_ = 0;
  double bestDayX_ = 0;
  double nextSessionsTop_ = 0;
  double eventResultsX_ = 0;
};

}  // namespace zz
