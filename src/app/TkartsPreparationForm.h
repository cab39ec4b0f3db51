#pragma once

#include <QDialog>

#include <cstdint>
#include <functional>
#include <vector>

#include "common/KartTypes.h"

class QPushButton;
class QTreeWidget;

namespace zz {

// "Машины": which of the club's karts a race event runs, and in what order
// (slot i of every planned session belongs to the i-th kart). "Парк" lists
// the kart register, "Гонка" the event's karts; ">>" adds the selected park
// karts that are not in yet, "<<" removes the selected race karts; a kart
// dragged from the park onto a race row replaces that row's kart, a race
// kart dragged onto another row moves there. The dialog changes no event:
// on OK its owner takes raceIds(). UI thread only.
class TkartsPreparationForm : public QDialog {
  Q_OBJECT

 public:
  explicit TkartsPreparationForm(QWidget* parent = nullptr);

  // Fills both lists: the park in register order, the race karts by id
  // through `lookup` (an unknown id shows as the placeholder "Kart").
  void load(const std::vector<TKart>& park, const std::vector<int32_t>& raceIds,
            const std::function<TKart(int32_t id)>& lookup);
  // The race karts' ids in list order.
  std::vector<int32_t> raceIds() const;
  // ">>" and "<<".
  void addSelected();
  void removeSelected();
  // A drop onto row `row` of "Гонка" (-1: below the last row) from the
  // park (fromPark) or from "Гонка" itself, with the source's selection.
  void dropOnRace(bool fromPark, int row);

  QTreeWidget* parkList() const { return park_; }
  QTreeWidget* raceList() const { return race_; }
  QPushButton* addButton() const { return add_; }
  QPushButton* removeButton() const { return remove_; }

 private:
  void paintRace();
  std::vector<int> selectedRows(QTreeWidget* list) const;
  bool inRace(int32_t id) const;

  QTreeWidget* park_ = nullptr;
  QTreeWidget* race_ = nullptr;
  QPushButton* add_ = nullptr;
  QPushButton* remove_ = nullptr;
  std::vector<TKart> parkKarts_;
  std::vector<TKart> raceKarts_;
};

}  // namespace zz
