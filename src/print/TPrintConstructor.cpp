#include "print/TPrintConstructor.h"

#include <QDir>
#include <QPageLayout>
#include <QPageSize>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QMouseEvent>
#include <QPaintEvent>

#include <algorithm>
#include <cstdlib>
#include <charconv>
#include <fstream>
#include <random>

#include "common/Cp1251.h"
#include "common/DurableFile.h"
#include "print/TPrintHeader.h"
#include "print/TPrintImage.h"
#include "print/TPrintRaceCompetitors.h"
#include "print/TPrintRaceResults.h"
#include "print/TPrintRunResults.h"
#include "print/TPrintText.h"
#include "print/TPrintTopResults.h"
#include "print/TemplateCodec.h"

namespace zz {

namespace {

// The footer of every printed page.
constexpr const char* kFooterLeft = "Zedu Ziduvi";
constexpr const char* kFooterRight = "хронометраж картинга";

// A record line holds at most this many characters (a reader of the old
// program reads 2046 with the line feed), so a hex text keeps its head.
constexpr size_t kMaxRecordLength = 2045;

std::unique_ptr<TPrintElement> createElement(const std::string& typeName) {
  if (typeName == "printImage") return std::make_unique<TPrintImage>();
  if (typeName == "printText") return std::make_unique<TPrintText>();
  if (typeName == "printHeader") return std::make_unique<TPrintHeader>();
  if (typeName == "printTopResults") return std::make_unique<TPrintTopResults>();
  if (typeName == "printRunResults") return std::make_unique<TPrintRunResults>();
  if (typeName == "printRaceCompetitors") return std::make_unique<TPrintRaceCompetitors>();
  if (typeName == "printRaceResults") return std::make_unique<TPrintRaceResults>();
  return nullptr;
}

// "%d" of the whole text.
bool parseInt(std::string_view text, int32_t& out) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, out);
  return result.ec == std::errc() && result.ptr == end;
}

// "%d,%d" of the whole text.
bool parsePair(std::string_view text, int32_t& a, int32_t& b) {
  const size_t comma = text.find(',');
  if (comma == std::string_view::npos) return false;
  return parseInt(text.substr(0, comma), a) && parseInt(text.substr(comma + 1), b);
}

// A hex record value of at most `budget` text bytes.
std::string hexValue(const std::string& utf8, size_t budget) {
  std::string bytes = toCp1251(utf8);
  if (bytes.size() > budget) bytes.resize(budget);
  return hexText(bytes);
}

}  // namespace

TPrintConstructor::TPrintConstructor(QWidget* parent) : QWidget(parent) { resetToDefault(); }

TPrintConstructor::~TPrintConstructor() = default;

std::string TPrintConstructor::templateFile(const std::string& name) {
  return name == "default" ? "/print.ini" : "/print_" + name + ".ini";
}

bool TPrintConstructor::isValidTemplateName(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F || c == '/' || c == '\\' || c == '.' || c == '_' || c == ' ') {
      return false;
    }
  }
  return true;
}

std::vector<std::string> TPrintConstructor::templateNames(const std::string& folder) {
  std::vector<std::string> names;
  bool hasDefault = false;
  const QStringList files =
      QDir(QString::fromStdString(folder)).entryList({"print*.ini"}, QDir::Files, QDir::Name);
  for (const QString& file : files) {
    const std::string f = file.toStdString();
    if (f == "print.ini") {
      hasDefault = true;
      continue;
    }
    if (f.rfind("print_", 0) != 0) continue;
    const std::string rest = f.substr(6);
    const std::string name = rest.substr(0, rest.find_first_of("._ "));
    if (isValidTemplateName(name) && std::find(names.begin(), names.end(), name) == names.end()) {
      names.push_back(name);
    }
  }
  std::sort(names.begin(), names.end());
  if (hasDefault) names.insert(names.begin(), "default");
  return names;
}

void TPrintConstructor::setOrientation(int32_t orientation) {
  orientation_ = orientation == 1 ? 1 : 0;
  pageWidth_ = orientation_ == 1 ? 29700 : 21000;
  pageHeight_ = orientation_ == 1 ? 21000 : 29700;
  update();
}

TPrintElement* TPrintConstructor::addElement(const std::string& typeName) {
  if (elements_.size() >= kMaxElements) return nullptr;
  if (typeName == "printTopResults" && topResults_ != nullptr) return nullptr;
  if (typeName == "printRunResults" && runResults_ != nullptr) return nullptr;
  std::unique_ptr<TPrintElement> element = createElement(typeName);
  if (!element) return nullptr;
  if (typeName == "printTopResults") topResults_ = static_cast<TPrintTopResults*>(element.get());
  if (typeName == "printRunResults") runResults_ = static_cast<TPrintRunResults*>(element.get());
  if (typeName == "printImage") static_cast<TPrintImage*>(element.get())->loadImage();
  elements_.push_back(std::move(element));
  modified = true;
  update();
  return elements_.back().get();
}

void TPrintConstructor::deleteElement(TPrintElement* element) {
  const auto it = std::find_if(elements_.begin(), elements_.end(),
                               [&](const auto& e) { return e.get() == element; });
  if (it == elements_.end()) return;
  if (element == runResults_) runResults_ = nullptr;
  if (element == topResults_) topResults_ = nullptr;
  elements_.erase(it);
  modified = true;
  update();
}

void TPrintConstructor::resetToDefault() {
  elements_.clear();
  runResults_ = nullptr;
  topResults_ = nullptr;
  updatedFromDB = 0;
  setOrientation(1);
  for (const char* type : {"printImage", "printTopResults", "printRunResults", "printHeader"}) {
    addElement(type);
  }
  for (auto& e : elements_) {
    if (auto* header = dynamic_cast<TPrintHeader*>(e.get())) {
      header->leftText = defaultLeftText;
      header->rightText = defaultRightText;
    }
  }
  fillSampleData();
  modified = false;
}

void TPrintConstructor::fillSampleData() {
  // A fixed seed: the designer shows the same sample every time.
  std::mt19937 random(20061);
  if (topResults_ != nullptr) {
    std::vector<TTopValue> values(1);
    values[0].lapTimeText = "59999";
    for (int32_t row = 0; row < 15; ++row) {
      values.push_back({std::to_string(60000 + 31 * row), "Имя и Фамилия Участника", "", ""});
    }
    topResults_->setValues(values);
  }
  if (runResults_ != nullptr) {
    std::vector<TPrintConstructorRunCompetitor> competitors(8);
    for (auto& c : competitors) {
      c.name = "Имя и Фамилия";
      c.kartText = "Kart";
      for (int lap = 0; lap < 15; ++lap) c.laps.push_back(30000 + static_cast<int32_t>(random() % 60000));
    }
    runResults_->setCompetitors(competitors);
  }
  createResultsTable(20);
  raceCompetitors_.assign(10, TPrintConsturctorRaceCompetitor{"Имя и фамилия", ""});
}

void TPrintConstructor::setRaceCompetitors(const std::vector<TPrintConsturctorRaceCompetitor>& list) {
  raceCompetitors_ = list;
}

void TPrintConstructor::setRaceResults(const std::vector<TTableRow>& rows) { raceResults_ = rows; }

void TPrintConstructor::createResultsTable(int32_t count) {
  raceResults_.clear();
  for (int32_t r = 0; r < count; ++r) {
    TTableRow row;
    for (int c = 0; c < 5; ++c) {
      TTableCell cell;
      cell.text = "TXT";
      cell.width = c == 4 ? -1 : 2000;
      row.cells.push_back(cell);
    }
    raceResults_.push_back(row);
  }
}

void TPrintConstructor::drawTo(QPainter& painter, int /*width*/, int /*height*/, int offsetX,
                               int offsetY, double scale, bool printing) {
  const TPageMap map{scale, offsetX, offsetY};
  painter.save();
  painter.setPen(QPen(Qt::black, 1, Qt::SolidLine));
  painter.setBrush(Qt::white);
  if (!printing) {
    painter.drawRect(map.box(0, 0, pageWidth_, pageHeight_));
    painter.save();
    painter.setPen(QPen(Qt::darkGreen, 1, Qt::DashLine));
    const int32_t right = pageWidth_ - kMargin;
    const int32_t bottom = pageHeight_ - kMargin;
    painter.drawLine(map.x(kMargin), map.y(0), map.x(kMargin), map.y(pageHeight_));
    painter.drawLine(map.x(right), map.y(0), map.x(right), map.y(pageHeight_));
    painter.drawLine(map.x(0), map.y(kMargin), map.x(pageWidth_), map.y(kMargin));
    painter.drawLine(map.x(0), map.y(bottom), map.x(pageWidth_), map.y(bottom));
    painter.restore();
  }
  painter.setBrush(Qt::NoBrush);
  painter.setFont(map.font("Tahoma", 270));
  morePages = 0;
  for (auto& e : elements_) {
    e->pageIndex = pageIndex;
    if (auto* list = dynamic_cast<TPrintRaceCompetitors*>(e.get())) list->names = raceCompetitors_;
    if (auto* table = dynamic_cast<TPrintRaceResults*>(e.get())) table->rows = raceResults_;
    if (auto* text = dynamic_cast<TPrintText*>(e.get())) {
      std::string shown = text->text;
      for (const auto& [key, value] : placeholders) {
        if (key.empty()) continue;
        for (size_t at = shown.find(key); at != std::string::npos; at = shown.find(key, at + value.size())) {
          shown.replace(at, key.size(), value);
        }
      }
      text->shownText = shown;
    }
    e->needsMorePages = 0;
    painter.save();
    e->draw(painter, map, printing);
    painter.restore();
    morePages |= e->needsMorePages;
  }

  const QFont footer = map.font("Tahoma", 270);
  painter.setFont(footer);
  painter.setPen(QPen(Qt::black, 1));
  const int textHeight = QFontMetrics(footer, painter.device()).height();
  const int y = static_cast<int>((pageHeight_ - kMargin) * scale) - textHeight + offsetY;
  const int left = map.x(kMargin);
  const int right = map.x(pageWidth_ - kMargin);
  painter.drawLine(left, y, right, y);
  const QRect band(QPoint(left, y), QPoint(right, y + textHeight));
  painter.drawText(band, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, kFooterLeft);
  painter.drawText(band, Qt::AlignRight | Qt::AlignTop | Qt::TextSingleLine,
                   QString::fromUtf8(kFooterRight));
  painter.restore();
}

int TPrintConstructor::drawPages(QPagedPaintDevice& device) {
  const auto layout = orientation_ == 1 ? QPageLayout::Landscape : QPageLayout::Portrait;
  device.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), layout, QMarginsF(0, 0, 0, 0)));
  QPainter painter;
  if (!painter.begin(&device)) return -1;
  // Page units are hundredths of a millimetre.
  const double scale = device.logicalDpiX() / 2540.0;
  int pages = 0;
  for (pageIndex = 0; pageIndex < kMaxPages; ++pageIndex) {
    if (pageIndex > 0) device.newPage();
    drawTo(painter, device.width(), device.height(), 0, 0, scale, true);
    ++pages;
    if (!morePages) break;
  }
  painter.end();
  pageIndex = 0;
  return pages;
}

void TPrintConstructor::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().window());
  const int visibleWidth = std::max(1, width() - 64);
  const int visibleHeight = std::max(1, height() - 64);
  const double byWidth = static_cast<double>(visibleWidth) / pageWidth_;
  const double byHeight = static_cast<double>(visibleHeight) / pageHeight_;
  const double scale = std::min(byWidth, byHeight);
  const int offsetX = (width() - static_cast<int>(pageWidth_ * scale)) / 2;
  const int offsetY = (height() - static_cast<int>(pageHeight_ * scale)) / 2;
  viewScale_ = scale;
  viewX_ = offsetX;
  viewY_ = offsetY;
  drawTo(painter, width(), height(), offsetX, offsetY, scale, false);
}

QPoint TPrintConstructor::pageAt(const QPoint& pixel) const {
  return QPoint(static_cast<int>((pixel.x() - viewX_) / viewScale_),
                static_cast<int>((pixel.y() - viewY_) / viewScale_));
}

TPrintElement* TPrintConstructor::elementAt(int32_t u, int32_t v) const {
  for (auto it = elements_.rbegin(); it != elements_.rend(); ++it) {
    const TPrintElement& e = **it;
    if (u >= e.x && u <= e.x + e.width && v >= e.y && v <= e.y + e.height) return it->get();
  }
  return nullptr;
}

TPrintElement* TPrintConstructor::selectedElement() const {
  for (const auto& e : elements_) {
    if (e->selected) return e.get();
  }
  return nullptr;
}

void TPrintConstructor::select(TPrintElement* element) {
  for (auto& e : elements_) e->selected = e.get() == element ? 1 : 0;
  update();
}

int TPrintConstructor::edgesNear(int32_t u, int32_t v) const {
  const TPrintElement* e = selectedElement();
  if (e == nullptr) return 0;
  constexpr int32_t kReach = 200;
  if (u < e->x - kReach || u > e->x + e->width + kReach || v < e->y - kReach ||
      v > e->y + e->height + kReach) {
    return 0;
  }
  int edges = 0;
  if (std::abs(u - e->x) <= kReach) edges |= kLeft;
  else if (std::abs(u - (e->x + e->width)) <= kReach) edges |= kRight;
  if (std::abs(v - e->y) <= kReach) edges |= kTop;
  else if (std::abs(v - (e->y + e->height)) <= kReach) edges |= kBottom;
  return edges;
}

bool TPrintConstructor::dragElement(TPrintElement* element, int edges, int32_t du, int32_t dv) {
  if (element == nullptr) return false;
  int32_t x = element->x, y = element->y, w = element->width, h = element->height;
  if (edges == 0) {
    x += du;
    y += dv;
  } else {
    constexpr int32_t kSmallest = 100;
    if (edges & kLeft) {
      const int32_t step = std::min(du, w - kSmallest);
      x += step;
      w -= step;
    }
    if (edges & kRight) w = std::max(kSmallest, w + du);
    if (edges & kTop) {
      const int32_t step = std::min(dv, h - kSmallest);
      y += step;
      h -= step;
    }
    if (edges & kBottom) h = std::max(kSmallest, h + dv);
  }
  // It may overlap the page's edge, never leave the page.
  if ((du > 0 && x > pageWidth_) || (dv > 0 && y > pageHeight_) || (du < 0 && x + w < 0) ||
      (dv < 0 && y + h < 0)) {
    return false;
  }
  element->x = x;
  element->y = y;
  element->width = w;
  element->height = h;
  modified = true;
  update();
  return true;
}

void TPrintConstructor::mousePressEvent(QMouseEvent* event) {
  const QPoint at = pageAt(event->position().toPoint());
  const int edges = edgesNear(at.x(), at.y());
  if (edges == 0) select(elementAt(at.x(), at.y()));
  if (event->button() == Qt::RightButton) {
    emit contextRequested(selectedElement(), event->globalPosition().toPoint());
    return;
  }
  dragging_ = selectedElement() != nullptr;
  dragEdges_ = edges;
  dragFrom_ = at;
}

void TPrintConstructor::mouseMoveEvent(QMouseEvent* event) {
  const QPoint at = pageAt(event->position().toPoint());
  if (!dragging_) {
    const int edges = edgesNear(at.x(), at.y());
    Qt::CursorShape shape = Qt::ArrowCursor;
    if ((edges & (kLeft | kRight)) && (edges & (kTop | kBottom))) {
      const bool falling = (edges & kLeft) == (edges & kTop ? kLeft : 0);
      shape = falling ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor;
    } else if (edges & (kLeft | kRight)) {
      shape = Qt::SizeHorCursor;
    } else if (edges & (kTop | kBottom)) {
      shape = Qt::SizeVerCursor;
    }
    setCursor(shape);
    return;
  }
  if (dragElement(selectedElement(), dragEdges_, at.x() - dragFrom_.x(), at.y() - dragFrom_.y())) {
    dragFrom_ = at;
  }
}

void TPrintConstructor::mouseReleaseEvent(QMouseEvent* /*event*/) { dragging_ = false; }

void TPrintConstructor::mouseDoubleClickEvent(QMouseEvent* event) {
  const QPoint at = pageAt(event->position().toPoint());
  TPrintElement* element = elementAt(at.x(), at.y());
  select(element);
  dragging_ = false;
  if (element != nullptr) emit propertiesRequested(element);
}

int TPrintConstructor::saveToFile(const std::string& path) {
  std::vector<std::string> records;
  records.push_back("UpdatedFromDB:" + std::to_string(updatedFromDB));
  records.push_back("PrintOrientation:" + std::to_string(orientation_));
  for (const auto& e : elements_) {
    records.push_back("PrintElement:" + e->typeName());
    records.push_back("Position:" + std::to_string(e->x) + "," + std::to_string(e->y));
    records.push_back("Size:" + std::to_string(e->width) + "," + std::to_string(e->height));
    if (auto* image = dynamic_cast<TPrintImage*>(e.get())) {
      // A path with a control character could not be one record line.
      std::string narrow;
      for (char c : toCp1251(image->imagePath)) {
        if (static_cast<unsigned char>(c) >= 0x20) narrow += c;
      }
      records.push_back("ImagePath:\"" + narrow + "\"");
    } else if (auto* text = dynamic_cast<TPrintText*>(e.get())) {
      records.push_back("Value:" + hexValue(text->text, (kMaxRecordLength - 8) / 2));
      records.push_back("FontSize:" + std::to_string(text->fontSize));
    } else if (auto* header = dynamic_cast<TPrintHeader*>(e.get())) {
      records.push_back("LeftText:" + hexValue(header->leftText, (kMaxRecordLength - 11) / 2));
      records.push_back("RightText:" + hexValue(header->rightText, (kMaxRecordLength - 12) / 2));
      records.push_back("CenterText:" + hexValue(header->centerText, (kMaxRecordLength - 13) / 2));
    } else if (auto* top = dynamic_cast<TPrintTopResults*>(e.get())) {
      records.push_back("TopCount:" + std::to_string(top->topCount));
    } else if (auto* run = dynamic_cast<TPrintRunResults*>(e.get())) {
      records.push_back("ColCount:" + std::to_string(run->colCount));
      records.push_back("LapsPerPage:" + std::to_string(run->lapsPerPage));
    } else if (auto* list = dynamic_cast<TPrintRaceCompetitors*>(e.get())) {
      records.push_back("RaceCompetitorsPerPage:" + std::to_string(list->rowsPerPage));
    } else if (auto* table = dynamic_cast<TPrintRaceResults*>(e.get())) {
      records.push_back("RaceResultsPerPage:" + std::to_string(table->rowsPerPage));
    }
  }
  std::string content;
  for (const std::string& r : records) {
    std::string line = r.size() > kMaxRecordLength ? r.substr(0, kMaxRecordLength) : r;
    content += scrambleLine(line);
    content += "\r\n";
  }
  if (!replaceFileDurably(path, content)) return -1;
  modified = false;
  return 0;
}

int TPrintConstructor::loadFromFile(const std::string& path, std::string* problem) {
  if (problem) problem->clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) return -1;

  std::vector<std::unique_ptr<TPrintElement>> loaded;
  TPrintRunResults* run = nullptr;
  TPrintTopResults* top = nullptr;
  int32_t updated = 0;
  int32_t orientation = orientation_;
  std::string leftDefault = defaultLeftText;
  std::string rightDefault = defaultRightText;
  std::string fault;
  int lineNumber = 0;
  std::string raw;
  while (fault.empty() && std::getline(in, raw)) {
    ++lineNumber;
    // Every record ends with a line break; a last line without one was cut.
    if (in.eof()) {
      fault = "файл обрезан";
      break;
    }
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    const std::string line = unscrambleLine(raw);
    const size_t colon = line.find(':');
    if (colon == std::string::npos) {
      fault = "строка не читается";
      break;
    }
    const std::string key = line.substr(0, colon);
    const std::string value = line.substr(colon + 1);
    TPrintElement* current = loaded.empty() ? nullptr : loaded.back().get();
    int32_t a = 0, b = 0;
    if (lineNumber == 1 && key != "UpdatedFromDB") {
      fault = "нет заголовка шаблона";
    } else if (key == "UpdatedFromDB") {
      if (!parseInt(value, updated)) fault = "неверное число";
    } else if (key == "PrintOrientation") {
      if (!parseInt(value, orientation)) fault = "неверное число";
    } else if (key == "PrintElement") {
      std::unique_ptr<TPrintElement> element = createElement(value);
      if (!element) {
        fault = "неизвестный элемент «" + fromCp1251(value) + "»";
      } else if (loaded.size() >= kMaxElements) {
        fault = "больше " + std::to_string(kMaxElements) + " элементов";
      } else if ((value == "printRunResults" && run) || (value == "printTopResults" && top)) {
        fault = "второй элемент " + value;
      } else {
        if (value == "printRunResults") run = static_cast<TPrintRunResults*>(element.get());
        if (value == "printTopResults") top = static_cast<TPrintTopResults*>(element.get());
        loaded.push_back(std::move(element));
      }
    } else if (current == nullptr) {
      fault = "запись вне элемента";
    } else if (key == "Position" || key == "Size") {
      if (!parsePair(value, a, b)) fault = "неверные числа";
      else if (key == "Position") current->x = a, current->y = b;
      else current->width = a, current->height = b;
    } else if (key == "ImagePath" && dynamic_cast<TPrintImage*>(current)) {
      auto* image = static_cast<TPrintImage*>(current);
      if (value.size() < 2 || value.front() != '"' || value.back() != '"') {
        fault = "неверный путь рисунка";
      } else {
        image->imagePath = fromCp1251(value.substr(1, value.size() - 2));
        image->loadImage();
      }
    } else if ((key == "Value" || key == "FontSize") && dynamic_cast<TPrintText*>(current)) {
      auto* text = static_cast<TPrintText*>(current);
      if (key == "FontSize") {
        if (!parseInt(value, text->fontSize)) fault = "неверное число";
      } else if (auto bytes = decodeHexText(value)) {
        text->text = fromCp1251(*bytes);
      } else {
        fault = "неверный текст";
      }
    } else if ((key == "LeftText" || key == "RightText" || key == "CenterText") &&
               dynamic_cast<TPrintHeader*>(current)) {
      auto* header = static_cast<TPrintHeader*>(current);
      const auto bytes = decodeHexText(value);
      if (!bytes) {
        fault = "неверный текст";
      } else {
        const std::string text = fromCp1251(*bytes);
        if (key == "CenterText") {
          header->centerText = text;
        } else if (updated == 1) {
          (key == "LeftText" ? header->leftText : header->rightText) = text;
          (key == "LeftText" ? leftDefault : rightDefault) = text;
        } else {
          (key == "LeftText" ? header->leftText : header->rightText) =
              key == "LeftText" ? leftDefault : rightDefault;
        }
      }
    } else if ((key == "TopCount" || key == "ColCount") &&
               (dynamic_cast<TPrintTopResults*>(current) || dynamic_cast<TPrintRunResults*>(current))) {
      if (!parseInt(value, a) || a < 1 || a > 1000) fault = "неверное число";
      else if (auto* t = dynamic_cast<TPrintTopResults*>(current)) t->topCount = a;
      else static_cast<TPrintRunResults*>(current)->colCount = a;
    } else if (key == "LapsPerPage" && dynamic_cast<TPrintRunResults*>(current)) {
      if (!parseInt(value, a) || a < 1 || a > 1000) fault = "неверное число";
      else static_cast<TPrintRunResults*>(current)->lapsPerPage = a;
    } else if ((key == "RaceCompetitorsPerPage" || key == "RaceResultsPerPage") &&
               (dynamic_cast<TPrintRaceCompetitors*>(current) ||
                dynamic_cast<TPrintRaceResults*>(current))) {
      if (!parseInt(value, a) || a < 1 || a > 1000) fault = "неверное число";
      else if (auto* l = dynamic_cast<TPrintRaceCompetitors*>(current)) l->rowsPerPage = a;
      else static_cast<TPrintRaceResults*>(current)->rowsPerPage = a;
    } else {
      fault = "неизвестная запись";
    }
  }
  if (fault.empty() && lineNumber == 0) fault = "файл пуст";

  if (!fault.empty()) {
    resetToDefault();
    if (problem) {
      *problem = "Шаблон печати «" + path + "» повреждён (строка " + std::to_string(lineNumber) +
                 ": " + fault + "). Используется шаблон по умолчанию; файл не изменён.";
    }
    return -1;
  }
  elements_ = std::move(loaded);
  runResults_ = run;
  topResults_ = top;
  updatedFromDB = updated;
  defaultLeftText = leftDefault;
  defaultRightText = rightDefault;
  setOrientation(orientation);
  fillSampleData();
  modified = false;
  update();
  return 0;
}

}  // namespace zz
