#pragma once

#include <QPoint>
#include <QWidget>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "print/PrintRecords.h"

class QPagedPaintDevice;
class QPainter;

namespace zz {

class TPrintElement;
class TPrintRunResults;
class TPrintTopResults;

// One print template: an A4 page of positioned elements (a picture, texts,
// the header line and data tables) that draws itself on the designer's
// screen or on a printer or PDF page, and reads and writes template files.
// Printing code chooses a template, hands the tables their data, sets the
// placeholders and draws page after page (pageIndex, morePages).
//
// Units are hundredths of a millimetre. UI thread only.
class TPrintConstructor : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMaxElements = 30;
  static constexpr int32_t kMargin = 1500;

  // Starts in landscape with the four elements of a new template (picture,
  // best of the day, run results, header) holding the sample data.
  explicit TPrintConstructor(QWidget* parent = nullptr);
  ~TPrintConstructor() override;

  // The template file of a template name: "default" is "/print.ini", any
  // other "/print_" + name + ".ini" in the program folder.
  static std::string templateFile(const std::string& name);
  // Whether `name` may name a template: not empty, at most 64 bytes, and
  // none of "/", "\\", ".", "_", a blank or a control character (a name
  // cannot lead out of the program folder, and the template list gives it
  // back unchanged).
  static bool isValidTemplateName(const std::string& name);
  // Names of the template files "print*.ini" in `folder`, "default" first
  // when "print.ini" exists, the rest in text order.
  static std::vector<std::string> templateNames(const std::string& folder);

  // 1 landscape (29700 × 21000), any other value portrait.
  void setOrientation(int32_t orientation);
  int32_t orientation() const { return orientation_; }
  int32_t pageWidth() const { return pageWidth_; }
  int32_t pageHeight() const { return pageHeight_; }

  // Appends an element of that type with its defaults; null (nothing added)
  // with 30 elements already, for an unknown type, or for a second run or
  // top results table.
  TPrintElement* addElement(const std::string& typeName);
  // Removes and destroys `element` (ignored when not one of ours).
  void deleteElement(TPrintElement* element);
  const std::vector<std::unique_ptr<TPrintElement>>& elements() const { return elements_; }
  TPrintRunResults* runResults() const { return runResults_; }
  TPrintTopResults* topResults() const { return topResults_; }

  // Replaces the template by the file's. Returns 0 when read. -1 with
  // `problem` left empty when the file cannot be opened (the template is
  // unchanged); -1 with `problem` set to a message for the operator when
  // the file is damaged (a record that does not parse, an unknown element
  // type, more than 30 elements, a second run or top results table): the
  // template then becomes the built-in one and the file is not touched.
  // Clears modified.
  int loadFromFile(const std::string& path, std::string* problem = nullptr);
  // Writes the template (the old file is replaced whole or kept). Returns 0,
  // or -1 when it cannot be written. Clears modified on success.
  int saveToFile(const std::string& path);
  // The built-in template of a new control, with the sample data.
  void resetToDefault();

  void setRaceCompetitors(const std::vector<TPrintConsturctorRaceCompetitor>& list);
  void setRaceResults(const std::vector<TTableRow>& rows);
  // count sample rows of five "TXT" cells, 2000 wide but the last.
  void createResultsTable(int32_t count);

  // Draws the page: pixel = (offsetX + u × scale, offsetY + v × scale).
  // printing 0 (designer) draws the page, its margins and the selection
  // frames. Sets morePages when an element has rows for a later page.
  void drawTo(QPainter& painter, int width, int height, int offsetX, int offsetY, double scale,
              bool printing);

  // Draws page after page on `device` (A4 in this template's orientation,
  // no margins) while an element has rows left (morePages), at most
  // kMaxPages. Returns the number of pages, or -1 when the device cannot
  // be painted on.
  static constexpr int kMaxPages = 1000;
  int drawPages(QPagedPaintDevice& device);

  // The designer's editing. Page units; the view's transform is the last
  // painting's.
  // The topmost element whose box holds (u, v); null when none.
  TPrintElement* elementAt(int32_t u, int32_t v) const;
  // The selected element (one at a time); null when none.
  TPrintElement* selectedElement() const;
  void select(TPrintElement* element);
  // Edges of a resize: any of these, or-ed.
  enum Edge { kLeft = 1, kRight = 2, kTop = 4, kBottom = 8 };
  // Edges of the selected element within 200 page units of (u, v); 0 when
  // none (or outside the box's surroundings).
  int edgesNear(int32_t u, int32_t v) const;
  // Moves (edges 0) or resizes `element` by (du, dv). A step that would
  // carry it wholly off the page is not made; false then. A size stays at
  // least 100.
  bool dragElement(TPrintElement* element, int edges, int32_t du, int32_t dv);
  // Page units of a pixel of the view.
  QPoint pageAt(const QPoint& pixel) const;

  std::map<std::string, std::string> placeholders;  // "%_RACENAME" → value
  int32_t pageIndex = 0;       // the page being drawn, 0-based
  int32_t morePages = 0;       // set by drawTo
  int32_t updatedFromDB = 0;   // 1: the headers keep their own texts
  std::string defaultLeftText = "ClubName";   // headers' texts when updatedFromDB is 0
  std::string defaultRightText = "PhoneNum";
  bool modified = false;

 signals:
  // The designer's double-click on an element.
  void propertiesRequested(TPrintElement* element);
  // A right click; `element` may be null.
  void contextRequested(TPrintElement* element, const QPoint& globalPosition);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  void fillSampleData();

  std::vector<std::unique_ptr<TPrintElement>> elements_;  // drawn in this order
  TPrintRunResults* runResults_ = nullptr;  // one of elements_, or null
  TPrintTopResults* topResults_ = nullptr;  // one of elements_, or null
  std::vector<TPrintConsturctorRaceCompetitor> raceCompetitors_;
  std::vector<TTableRow> raceResults_;
  double viewScale_ = 0.02;  // the designer's last transform
  int viewX_ = 0, viewY_ = 0;
  bool dragging_ = false;
  int dragEdges_ = 0;        // 0: a move
  QPoint dragFrom_;          // page units of the last drag step
  int32_t orientation_ = 1;
  int32_t pageWidth_ = 29700;
  int32_t pageHeight_ = 21000;
};

}  // namespace zz
