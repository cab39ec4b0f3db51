#pragma once

#include <QDialog>

#include <cstdint>
#include <memory>
#include <string>

class QCheckBox;
class QTabWidget;
class QTreeWidget;

namespace zz {

class TZentorEvent;
struct TEventFileError;

// "Импорт данных": competitors (with their qualification times and points
// when asked) or teams copied from another event's file into the open
// event. The source event is read from its file, owned here and never
// written. UI thread only.
class TimportRaceDataForm : public QDialog {
  Q_OBJECT

 public:
  explicit TimportRaceDataForm(QWidget* parent = nullptr);
  ~TimportRaceDataForm() override;

  // Forgets the source and empties the lists, then asks for a file; false
  // when cancelled or the file was not taken (its line is shown).
  bool chooseSource();
  // Forgets the source, then reads `path` and fills both lists. 0, or -1
  // with `error` filled (the lists stay empty).
  int loadSource(const std::string& path, TEventFileError* error);
  TZentorEvent* source() const { return source_.get(); }

  // What OK copies, by the active tab: the selected competitors (as new
  // competitors; their qualification time and points when the boxes say),
  // or the selected teams with their members. Returns how many competitors
  // were added. Nothing without a source.
  int importInto(TZentorEvent& target) const;

  QTabWidget* tabs() const { return tabs_; }
  QTreeWidget* competitorsList() const { return competitors_; }
  QTreeWidget* teamsList() const { return teams_; }
  QCheckBox* qualificationBox() const { return withQualification_; }
  QCheckBox* pointsBox() const { return withPoints_; }

 private:
  void fillLists();
  void sortCompetitors(int column);
  void sortTeams(int column);

  std::unique_ptr<TZentorEvent> source_;
  QTabWidget* tabs_ = nullptr;
  QTreeWidget* competitors_ = nullptr;
  QTreeWidget* teams_ = nullptr;
  QCheckBox* withQualification_ = nullptr;
  QCheckBox* withPoints_ = nullptr;
};

}  // namespace zz
