#pragma once

#include <QAbstractTableModel>

#include <cstdint>
#include <string>

namespace zz {

class TDatabaseProvider;
class TSearchCompetitorTask;

// The list of the window "Клиенты", read on demand: every client (the
// provider's loaded clients list) or the matches of a search (the search
// task's result), in the same columns and formats. UI thread only.
class TClientsModel : public QAbstractTableModel {
 public:
  enum Column { kNumber, kFullName, kCard, kPhone, kRegistered, kBestLap, kColumnCount };

  // `provider` must outlive the model.
  explicit TClientsModel(TDatabaseProvider& provider, QObject* parent = nullptr);

  // Shows the provider's clients list as loaded now.
  void showAllClients();
  // Shows the first `count` rows of `search`'s result (which must outlive
  // the model or the next show call).
  void showSearch(TSearchCompetitorTask& search, int64_t count);
  bool searchMode() const { return search_ != nullptr; }

  // The text of a cell as the list shows it.
  std::string cell(int row, int column) const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  TDatabaseProvider& provider_;
  TSearchCompetitorTask* search_ = nullptr;  // set in search mode
  int rows_ = 0;
};

}  // namespace zz
