#pragma once

#include <QDialog>
#include <QString>

#include <string>

#include "storage/TClientList.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QWidget;

namespace zz {

// The client edit dialog: "Новый клиент" for adding, "Редактирование" for
// editing. Fields "Фамилия", "Имя", "Отчество", "Номер карты", "Дата
// рождения" (dd.mm.yyyy, masked), "Пол" ("М", "Ж" or none), "Номер
// телефона", "Эл. почта"; buttons "Сохранить" and "Отмена". The focus is on
// the last name when it opens.
//
// "Сохранить" closes the dialog only when every field is acceptable;
// otherwise the refusal is written in the dialog, the field in question
// takes the focus and nothing is stored. UI thread only.
class TclientEditForm : public QDialog {
  Q_OBJECT

 public:
  enum class Mode { kNew, kEdit };

  static constexpr const char* kNewCaption = "Новый клиент";
  static constexpr const char* kEditCaption = "Редактирование";
  // Refusals.
  static constexpr const char* kNoName = "Введите фамилию или имя.";
  static constexpr const char* kBadCharacters = "Поле «%1» содержит недопустимые символы.";
  static constexpr const char* kCardDigitsOnly = "Номер карты может содержать только цифры.";
  static constexpr const char* kBadPhone =
      "Номер телефона может содержать только цифры, пробелы, скобки, дефисы и «+» в начале.";
  static constexpr const char* kIncompleteDate = "Дата рождения введена не полностью (дд.мм.гггг).";
  static constexpr const char* kNoSuchDate = "Такой даты рождения нет.";
  static constexpr const char* kBadEmail = "Адрес эл. почты должен иметь вид имя@домен, без пробелов.";

  explicit TclientEditForm(Mode mode, QWidget* parent = nullptr);

  // Fills the fields; the birth date as "dd.mm.yyyy" or "" for none.
  void setFields(const TClientFields& fields);
  // The fields as typed (trimmed); the birth date "dd.mm.yyyy", "" for none.
  TClientFields fields() const;

  // Checks the fields; closes the dialog as accepted when they are
  // acceptable, else shows the refusal and returns false.
  bool trySave();
  // The refusal shown, "" when none.
  QString refusal() const;

  // A stored birth date ("yyyy-mm-dd") as the field shows it: "dd.mm.yyyy";
  // "" for a year 0 or a text that does not read as three numbers.
  static std::string birthDateText(const std::string& stored);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // The refusal for the current fields and the field to focus; "" when
  // they are acceptable.
  QString check(QWidget** field) const;

  QLineEdit* eLastName_ = nullptr;
  QLineEdit* eFirstName_ = nullptr;
  QLineEdit* eMiddleName_ = nullptr;
  QLineEdit* eCard_ = nullptr;
  QLineEdit* eBirthDate_ = nullptr;
  QComboBox* cbSex_ = nullptr;
  QLineEdit* ePhone_ = nullptr;
  QLineEdit* eEmail_ = nullptr;
  QLabel* lRefusal_ = nullptr;
};

}  // namespace zz
