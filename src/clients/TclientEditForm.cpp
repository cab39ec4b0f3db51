#include "clients/TclientEditForm.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

#include "common/Cp1251.h"
#include "storage/ScanIntegers.h"

namespace zz {
namespace {

// Column widths of the clients table, in characters: longer texts cannot be
// typed.
constexpr int kNameChars = 255;
constexpr int kCardChars = 32;
constexpr int kPhoneChars = 20;
constexpr int kEmailChars = 255;

QString text(const char* utf8) { return QString::fromUtf8(utf8); }

// True when the database's code page can hold the text as it is (a
// character it lacks would be stored as "?").
bool fitsCodePage(const QString& value) {
  const std::string utf8 = value.toStdString();
  return fromCp1251(toCp1251(utf8)) == utf8;
}

bool allDigits(const QString& value) {
  for (const QChar c : value) {
    if (c < QChar('0') || c > QChar('9')) return false;
  }
  return true;
}

bool phoneCharacters(const QString& value) {
  for (qsizetype i = 0; i < value.size(); ++i) {
    const QChar c = value[i];
    const bool digit = c >= QChar('0') && c <= QChar('9');
    const bool punctuation = c == QChar(' ') || c == QChar('-') || c == QChar('(') || c == QChar(')');
    if (!digit && !punctuation && !(c == QChar('+') && i == 0)) return false;
  }
  return true;
}

bool emailShape(const QString& value) {
  const qsizetype at = value.indexOf(QChar('@'));
  return at > 0 && at == value.lastIndexOf(QChar('@')) && at < value.size() - 1 &&
         !value.contains(QChar(' '));
}

// The three groups of the masked date: day, month, year, each either all
// digits or all blank.
enum class DateState { kEmpty, kIncomplete, kNoSuchDay, kOk };

DateState dateState(const QString& shown) {
  // The mask keeps the separators in place: "dd.mm.yyyy".
  const QString day = shown.mid(0, 2), month = shown.mid(3, 2), year = shown.mid(6, 4);
  const QString digits = day + month + year;
  bool anyDigit = false;
  for (const QChar c : digits) anyDigit = anyDigit || (c >= QChar('0') && c <= QChar('9'));
  if (!anyDigit) return DateState::kEmpty;
  if (shown.size() != 10 || day.size() != 2 || month.size() != 2 || year.size() != 4 || !allDigits(digits)) {
    return DateState::kIncomplete;
  }
  const std::chrono::year_month_day date{std::chrono::year(year.toInt()),
                                         std::chrono::month(static_cast<unsigned>(month.toInt())),
                                         std::chrono::day(static_cast<unsigned>(day.toInt()))};
  if (!date.ok() || year.toInt() < 1900) return DateState::kNoSuchDay;
  // Nobody is born after today.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const std::chrono::year_month_day today{std::chrono::year(local.tm_year + 1900),
                                          std::chrono::month(static_cast<unsigned>(local.tm_mon + 1)),
                                          std::chrono::day(static_cast<unsigned>(local.tm_mday))};
  if (date > today) return DateState::kNoSuchDay;
  return DateState::kOk;
}

}  // namespace

TclientEditForm::TclientEditForm(Mode mode, QWidget* parent) : QDialog(parent) {
  setWindowTitle(text(mode == Mode::kNew ? kNewCaption : kEditCaption));
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  auto addLine = [&](const char* label, const char* name, int maxChars) {
    auto* field = new QLineEdit(this);
    field->setObjectName(name);
    field->setMaxLength(maxChars);
    form->addRow(text(label), field);
    return field;
  };
  eLastName_ = addLine("Фамилия", "eLastName", kNameChars);
  eFirstName_ = addLine("Имя", "eFirstName", kNameChars);
  eMiddleName_ = addLine("Отчество", "eMiddleName", kNameChars);
  eCard_ = addLine("Номер карты", "eCard", kCardChars);
  eBirthDate_ = addLine("Дата рождения", "eBirthDate", 10);
  eBirthDate_->setInputMask("00.00.0000;_");
  cbSex_ = new QComboBox(this);
  cbSex_->setObjectName("cbSex");
  cbSex_->addItems({text("М"), text("Ж")});
  cbSex_->setCurrentIndex(-1);
  form->addRow(text("Пол"), cbSex_);
  ePhone_ = addLine("Номер телефона", "ePhone", kPhoneChars);
  eEmail_ = addLine("Эл. почта", "eEmail", kEmailChars);
  layout->addLayout(form);

  lRefusal_ = new QLabel(this);
  lRefusal_->setObjectName("lRefusal");
  lRefusal_->setWordWrap(true);
  lRefusal_->setStyleSheet("color: #b00000;");
  lRefusal_->hide();
  layout->addWidget(lRefusal_);

  auto* buttons = new QDialogButtonBox(this);
  QPushButton* save = buttons->addButton(text("Сохранить"), QDialogButtonBox::AcceptRole);
  save->setObjectName("sbSave");
  save->setDefault(true);
  QPushButton* cancel = buttons->addButton(text("Отмена"), QDialogButtonBox::RejectRole);
  cancel->setObjectName("sbCancel");
  connect(buttons, &QDialogButtonBox::accepted, this, [this] { trySave(); });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
}

void TclientEditForm::setFields(const TClientFields& f) {
  eLastName_->setText(QString::fromStdString(f.lastName));
  eFirstName_->setText(QString::fromStdString(f.firstName));
  eMiddleName_->setText(QString::fromStdString(f.middleName));
  eCard_->setText(QString::fromStdString(f.clubCardNo));
  eBirthDate_->setText(QString::fromStdString(f.birthDate));
  cbSex_->setCurrentIndex(f.sex == 0 || f.sex == 1 ? f.sex : -1);
  ePhone_->setText(QString::fromStdString(f.phone));
  eEmail_->setText(QString::fromStdString(f.email));
  lRefusal_->clear();
  lRefusal_->hide();
}

TClientFields TclientEditForm::fields() const {
  TClientFields f;
  f.lastName = eLastName_->text().trimmed().toStdString();
  f.firstName = eFirstName_->text().trimmed().toStdString();
  f.middleName = eMiddleName_->text().trimmed().toStdString();
  f.clubCardNo = eCard_->text().trimmed().toStdString();
  f.birthDate = dateState(eBirthDate_->displayText()) == DateState::kEmpty
                    ? std::string()
                    : eBirthDate_->displayText().toStdString();
  f.sex = cbSex_->currentIndex();
  f.phone = ePhone_->text().trimmed().toStdString();
  f.email = eEmail_->text().trimmed().toStdString();
  return f;
}

QString TclientEditForm::check(QWidget** field) const {
  const std::pair<QLineEdit*, const char*> texts[] = {
      {eLastName_, "Фамилия"}, {eFirstName_, "Имя"},      {eMiddleName_, "Отчество"},
      {eCard_, "Номер карты"},  {ePhone_, "Номер телефона"}, {eEmail_, "Эл. почта"}};
  for (const auto& [edit, label] : texts) {
    if (!fitsCodePage(edit->text())) {
      *field = edit;
      return text(kBadCharacters).arg(text(label));
    }
  }
  if (eLastName_->text().trimmed().isEmpty() && eFirstName_->text().trimmed().isEmpty()) {
    *field = eLastName_;
    return text(kNoName);
  }
  if (!allDigits(eCard_->text().trimmed())) {
    *field = eCard_;
    return text(kCardDigitsOnly);
  }
  switch (dateState(eBirthDate_->displayText())) {
    case DateState::kIncomplete:
      *field = eBirthDate_;
      return text(kIncompleteDate);
    case DateState::kNoSuchDay:
      *field = eBirthDate_;
      return text(kNoSuchDate);
    case DateState::kEmpty:
    case DateState::kOk:
      break;
  }
  if (!phoneCharacters(ePhone_->text().trimmed())) {
    *field = ePhone_;
    return text(kBadPhone);
  }
  const QString email = eEmail_->text().trimmed();
  if (!email.isEmpty() && !emailShape(email)) {
    *field = eEmail_;
    return text(kBadEmail);
  }
  return QString();
}

bool TclientEditForm::trySave() {
  QWidget* field = nullptr;
  const QString refused = check(&field);
  if (!refused.isEmpty()) {
    lRefusal_->setText(refused);
    lRefusal_->show();
    if (field != nullptr) field->setFocus();
    return false;
  }
  lRefusal_->clear();
  lRefusal_->hide();
  accept();
  return true;
}

QString TclientEditForm::refusal() const { return lRefusal_->text(); }

std::string TclientEditForm::birthDateText(const std::string& stored) {
  const std::vector<int> n = scanIntegers(stored, "%d-%d-%d");
  if (n.size() != 3 || n[0] == 0) return std::string();
  char date[48];
  std::snprintf(date, sizeof date, "%02d.%02d.%04d", n[2], n[1], n[0]);
  return date;
}

void TclientEditForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  eLastName_->setFocus();
}

}  // namespace zz
