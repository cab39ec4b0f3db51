#pragma once

#include <QWidget>

#include <string>

class QCloseEvent;
class QListWidget;
class QRadioButton;

namespace zz {

class TPrintConstructor;
class TPrintElement;

// "Конструктор печати": the designer of the print templates in the program
// folder ("default" is "/print.ini", a named one "/print_<name>.ini").
// UI thread only.
class TprintConstructorForm : public QWidget {
  Q_OBJECT

 public:
  explicit TprintConstructorForm(QWidget* parent = nullptr);
  ~TprintConstructorForm() override;

  TPrintConstructor& printTemplate() { return *constructor_; }
  const std::string& templateName() const { return templateName_; }
  // Loads a listed template (a damaged file: the operator is told, the
  // built-in template is shown, the file is kept).
  void chooseTemplate(const std::string& name);
  // Saves under `name`: a name that could lead out of the program folder
  // is refused; an existing file is overwritten only when the operator
  // says Yes. Returns 0 when saved.
  int saveAs(const std::string& name);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void reloadTemplateList();
  void showProperties(TPrintElement* element);
  void showContextMenu(TPrintElement* element, const QPoint& globalPosition);
  void testPrint();

  TPrintConstructor* constructor_ = nullptr;  // child
  QListWidget* lbTemplates_ = nullptr;
  QRadioButton* rbPortrait_ = nullptr;
  QRadioButton* rbLandscape_ = nullptr;
  std::string templateName_ = "default";
};

}  // namespace zz
