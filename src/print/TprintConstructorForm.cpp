#include "print/TprintConstructorForm.h"

#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <random>

#include "common/ProgramFolder.h"
#include "print/TPrintConstructor.h"
#include "print/TPrintHeader.h"
#include "print/TPrintImage.h"
#include "print/TPrintRaceCompetitors.h"
#include "print/TPrintRaceResults.h"
#include "print/TPrintRunResults.h"
#include "print/TPrintText.h"
#include "print/TPrintTopResults.h"
#include "print/TSessionPrintout.h"

namespace zz {

namespace {

// A whole number typed by the operator; nothing otherwise.
bool wholeNumber(const QString& text, int& out) {
  bool ok = false;
  const int value = text.trimmed().toInt(&ok);
  if (!ok) return false;
  out = value;
  return true;
}

}  // namespace

TprintConstructorForm::TprintConstructorForm(QWidget* parent) : QWidget(parent, Qt::Window) {
  setWindowTitle("Конструктор печати");
  setObjectName("TprintConstructorForm");
  auto* layout = new QHBoxLayout(this);
  constructor_ = new TPrintConstructor(this);
  constructor_->setObjectName("printConstructor");
  constructor_->setMouseTracking(true);
  layout->addWidget(constructor_, 1);
  auto* side = new QVBoxLayout;
  layout->addLayout(side);
  auto button = [&](const char* caption, const char* name, auto action) {
    auto* b = new QPushButton(QString(caption).replace("\r\n", "\n"), this);
    b->setObjectName(name);
    connect(b, &QPushButton::clicked, this, action);
    side->addWidget(b);
    return b;
  };
  button("Печать", "sbPrint", [this] { testPrint(); });
  button("Добавить\r\nрисунок", "sbAddImage", [this] { constructor_->addElement("printImage"); });
  button("Добавить\r\nтекст", "sbAddText", [this] { constructor_->addElement("printText"); });
  button("Лучшее время\r\nдня", "sbAddTop", [this] { constructor_->addElement("printTopResults"); });
  button("Результаты\r\nзаезда", "sbAddRun", [this] { constructor_->addElement("printRunResults"); });
  button("Контакты", "sbAddHeader", [this] { constructor_->addElement("printHeader"); });
  auto* orientation = new QGroupBox("Ориентация", this);
  auto* orientationLayout = new QVBoxLayout(orientation);
  rbPortrait_ = new QRadioButton("Вертикально", orientation);
  rbLandscape_ = new QRadioButton("Горизонтально", orientation);
  orientationLayout->addWidget(rbPortrait_);
  orientationLayout->addWidget(rbLandscape_);
  side->addWidget(orientation);
  connect(rbPortrait_, &QRadioButton::clicked, this, [this] {
    constructor_->setOrientation(0);
    constructor_->modified = true;
  });
  connect(rbLandscape_, &QRadioButton::clicked, this, [this] {
    constructor_->setOrientation(1);
    constructor_->modified = true;
  });
  lbTemplates_ = new QListWidget(this);
  lbTemplates_->setObjectName("lbTemplates");
  side->addWidget(lbTemplates_, 1);
  button("Сохранить", "sbSave", [this] {
    bool ok = false;
    const QString name = QInputDialog::getText(this, "Сохранить", "Название шаблона", QLineEdit::Normal,
                                               QString::fromStdString(templateName_), &ok);
    if (ok) saveAs(name.trimmed().toStdString());
  });
  connect(lbTemplates_, &QListWidget::itemClicked, this,
          [this](QListWidgetItem* item) { chooseTemplate(item->text().toStdString()); });
  connect(constructor_, &TPrintConstructor::propertiesRequested, this, &TprintConstructorForm::showProperties);
  connect(constructor_, &TPrintConstructor::contextRequested, this, &TprintConstructorForm::showContextMenu);

  reloadTemplateList();
  chooseTemplate("default");
  resize(1100, 700);
}

TprintConstructorForm::~TprintConstructorForm() = default;

void TprintConstructorForm::reloadTemplateList() {
  lbTemplates_->clear();
  std::vector<std::string> names = TPrintConstructor::templateNames(programFolder());
  if (names.empty() || names.front() != "default") names.insert(names.begin(), "default");
  for (const std::string& name : names) lbTemplates_->addItem(QString::fromStdString(name));
  const auto items = lbTemplates_->findItems(QString::fromStdString(templateName_), Qt::MatchExactly);
  if (!items.isEmpty()) lbTemplates_->setCurrentItem(items.front());
}

void TprintConstructorForm::chooseTemplate(const std::string& name) {
  if (!TPrintConstructor::isValidTemplateName(name)) return;
  std::string problem;
  const int result = constructor_->loadFromFile(programPath(TPrintConstructor::templateFile(name)), &problem);
  if (result != 0 && problem.empty() && name == "default") constructor_->resetToDefault();
  if (!problem.empty()) QMessageBox::warning(this, "Ошибка", QString::fromStdString(problem));
  templateName_ = name;
  (constructor_->orientation() == 1 ? rbLandscape_ : rbPortrait_)->setChecked(true);
  reloadTemplateList();
}

int TprintConstructorForm::saveAs(const std::string& name) {
  if (!TPrintConstructor::isValidTemplateName(name)) {
    QMessageBox::warning(this, "Ошибка",
                         "Название шаблона не может быть пустым и содержать / \\ . _ или пробел.");
    return -1;
  }
  const std::string path = programPath(TPrintConstructor::templateFile(name));
  if (QFileInfo::exists(QString::fromStdString(path))) {
    const auto answer = QMessageBox::question(this, "Подтверждение", "Шаблон уже есть, перезаписать?",
                                              QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes) return -1;
  }
  if (constructor_->saveToFile(path) != 0) {
    QMessageBox::warning(this, "Ошибка", QString::fromStdString("Не удалось записать " + path + "."));
    return -1;
  }
  templateName_ = name;
  reloadTemplateList();
  return 0;
}

void TprintConstructorForm::showProperties(TPrintElement* element) {
  if (element == nullptr) return;
  bool ok = false;
  int value = 0;
  auto askNumber = [&](const char* label, int current) {
    const QString text = QInputDialog::getText(this, "Свойства", label, QLineEdit::Normal,
                                               QString::number(current), &ok);
    return ok && wholeNumber(text, value) && value > 0;
  };
  if (auto* top = dynamic_cast<TPrintTopResults*>(element)) {
    if (askNumber("Количество результатов", top->topCount)) top->topCount = value;
  } else if (auto* run = dynamic_cast<TPrintRunResults*>(element)) {
    if (askNumber("Количество колонок", run->colCount)) run->colCount = value;
    if (askNumber("Количество кругов на странице", run->lapsPerPage)) run->lapsPerPage = value;
  } else if (auto* image = dynamic_cast<TPrintImage*>(element)) {
    const QString file = QFileDialog::getOpenFileName(this, "Рисунок", QString(),
                                                      "Рисунки (*.bmp *.png *.jpg *.jpeg *.gif)");
    if (!file.isEmpty()) {
      image->imagePath = file.toStdString();
      if (image->loadImage() != 0) {
        QMessageBox::warning(this, "Ошибка", "Рисунок не читается: " + file);
      }
    }
  } else if (auto* header = dynamic_cast<TPrintHeader*>(element)) {
    QDialog dialog(this);
    dialog.setWindowTitle("Свойства");
    auto* form = new QFormLayout(&dialog);
    auto* left = new QLineEdit(QString::fromStdString(header->leftText), &dialog);
    auto* right = new QLineEdit(QString::fromStdString(header->rightText), &dialog);
    auto* center = new QLineEdit(QString::fromStdString(header->centerText), &dialog);
    form->addRow("Текст слева", left);
    form->addRow("Текст справа", right);
    form->addRow("Текст в центре", center);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    if (dialog.exec() == QDialog::Accepted) {
      header->leftText = left->text().toStdString();
      header->rightText = right->text().toStdString();
      header->centerText = center->text().toStdString();
      constructor_->updatedFromDB = 1;
    }
  } else if (auto* text = dynamic_cast<TPrintText*>(element)) {
    QDialog dialog(this);
    dialog.setWindowTitle("Свойства");
    auto* form = new QFormLayout(&dialog);
    auto* body = new QPlainTextEdit(QString::fromStdString(text->text), &dialog);
    auto* size = new QLineEdit(QString::number(text->fontSize / 100), &dialog);
    form->addRow("Текст", body);
    form->addRow("Размер шрифта", size);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    if (dialog.exec() == QDialog::Accepted) {
      text->text = body->toPlainText().toStdString();
      if (wholeNumber(size->text(), value) && value > 0 && value < 1000) text->fontSize = value * 100;
    }
  } else if (auto* list = dynamic_cast<TPrintRaceCompetitors*>(element)) {
    if (askNumber("Количество строк на странице", list->rowsPerPage)) list->rowsPerPage = value;
  } else if (auto* table = dynamic_cast<TPrintRaceResults*>(element)) {
    if (askNumber("Количество строк на странице", table->rowsPerPage)) {
      table->rowsPerPage = value;
      constructor_->createResultsTable(value);
    }
  }
  constructor_->modified = true;
  constructor_->update();
}

void TprintConstructorForm::showContextMenu(TPrintElement* element, const QPoint& globalPosition) {
  QMenu menu(this);
  QAction* properties = menu.addAction("Свойства");
  QAction* remove = menu.addAction("Удалить");
  properties->setEnabled(element != nullptr);
  remove->setEnabled(element != nullptr);
  QMenu* insert = menu.addMenu("Вставить");
  for (const char* caption :
       {"Список участников гонки", "Результаты гонки/квалификации/тренировки", "Сетка заездов"}) {
    insert->addAction(caption);
  }
  QAction* chosen = menu.exec(globalPosition);
  if (chosen == nullptr) return;
  if (chosen == properties) {
    showProperties(element);
  } else if (chosen == remove) {
    if (QMessageBox::question(this, "Подтверждение", "Точно удалить?", QMessageBox::Yes | QMessageBox::No) ==
        QMessageBox::Yes) {
      constructor_->deleteElement(element);
    }
  } else {
    constructor_->addElement("printRaceResults");
  }
}

void TprintConstructorForm::testPrint() {
  // Six drivers of 32 laps each: as many pages as the lap rows need.
  std::mt19937 random(32);
  TSessionPrintData data;
  data.startText = "01.01.2026 12:00";
  data.sessionNumber = 1;
  data.maxLaps = 32;
  for (int c = 0; c < 6; ++c) {
    TPrintConstructorRunCompetitor competitor;
    competitor.name = "Имя и Фамилия";
    competitor.kartText = "Kart 6";
    for (int lap = 0; lap < 32; ++lap) competitor.laps.push_back(30000 + static_cast<int32_t>(random() % 30000));
    data.competitors.push_back(competitor);
  }
  data.topValues = constructor_->topResults() ? constructor_->topResults()->values : std::vector<TTopValue>();
  const QString file = QFileDialog::getSaveFileName(this, "Пробная печать в PDF",
                                                    QString::fromStdString(programPath("/print_test.pdf")),
                                                    "PDF (*.pdf)");
  if (file.isEmpty()) return;
  if (TSessionPrintout::renderToPdf(*constructor_, data, file.toStdString()) < 0) {
    QMessageBox::warning(this, "Ошибка", "Не удалось записать " + file);
  }
}

void TprintConstructorForm::closeEvent(QCloseEvent* event) {
  if (constructor_->modified) {
    const auto answer = QMessageBox::question(this, "Подтверждение", "Сохранить шаблон?",
                                              QMessageBox::Yes | QMessageBox::No);
    if (answer == QMessageBox::Yes) {
      constructor_->saveToFile(programPath(TPrintConstructor::templateFile(templateName_)));
    } else {
      chooseTemplate("default");
    }
  }
  event->accept();
}

}  // namespace zz
