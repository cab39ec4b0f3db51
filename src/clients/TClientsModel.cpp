#include "clients/TClientsModel.h"

#include <limits>
#include <optional>

#include "clients/TSearchCompetitorTask.h"
#include "common/LapTimeFormat.h"
#include "storage/StatisticsCells.h"
#include "storage/TDatabaseProvider.h"
#include "storage/TDbResult.h"

namespace zz {
namespace {

const char* const kHeaders[TClientsModel::kColumnCount] = {
    "#", "ФИО", "Номер карты", "Телефон", "Дата регистрации", "Лучшее время"};

// The names joined by blanks; an empty one leaves no double blank.
std::string fullName(const std::string& last, const std::string& first, const std::string& middle) {
  std::string name;
  for (const std::string* part : {&last, &first, &middle}) {
    if (part->empty()) continue;
    if (!name.empty()) name += ' ';
    name += *part;
  }
  return name;
}

// A stored best lap (ms) in the lap-time format; a missing one counts 0.
std::string bestLapText(const std::string& stored, int decimals) {
  const std::optional<int64_t> ms = parseInteger(stored);
  const bool fits = ms && *ms > 0 && *ms <= std::numeric_limits<int32_t>::max();
  return formatLapTime(fits ? static_cast<int32_t>(*ms) : 0, static_cast<unsigned>(decimals));
}

int clampRows(int64_t rows) {
  if (rows < 0) return 0;
  return rows > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(rows);
}

}  // namespace

TClientsModel::TClientsModel(TDatabaseProvider& provider, QObject* parent)
    : QAbstractTableModel(parent), provider_(provider) {}

void TClientsModel::showAllClients() {
  beginResetModel();
  search_ = nullptr;
  rows_ = clampRows(provider_.clientCount());
  endResetModel();
}

void TClientsModel::showSearch(TSearchCompetitorTask& search, int64_t count) {
  beginResetModel();
  search_ = &search;
  rows_ = clampRows(count);
  endResetModel();
}

std::string TClientsModel::cell(int row, int column) const {
  if (row < 0 || row >= rows_) return std::string();
  using T = TSearchCompetitorTask;
  if (search_ != nullptr) {
    // One row's cells from one result.
    search_->lockResult();
    std::string text;
    switch (column) {
      case kNumber: text = std::to_string(row + 1); break;
      case kFullName:
        text = fullName(search_->matchField(row, T::kColumnLastName), search_->matchField(row, T::kColumnFirstName),
                        search_->matchField(row, T::kColumnMiddleName));
        break;
      case kCard: text = search_->matchField(row, T::kColumnClubCard); break;
      case kPhone: text = search_->matchField(row, T::kColumnPhone); break;
      case kRegistered: text = registrationDateText(search_->matchField(row, T::kColumnRegDate)); break;
      case kBestLap: text = bestLapText(search_->matchField(row, T::kColumnBestLap), provider_.lapFormat()); break;
      default: break;
    }
    search_->unlockResult();
    return text;
  }
  switch (column) {
    case kNumber: return provider_.getClientCell(row, 0);
    case kFullName:
      return fullName(provider_.getClientCell(row, 1), provider_.getClientCell(row, 2), provider_.getClientCell(row, 3));
    case kCard: return provider_.getClientCell(row, 4);
    case kPhone: return provider_.getClientCell(row, 5);
    case kRegistered: return provider_.getClientCell(row, 6);
    case kBestLap: return bestLapText(provider_.getClientField(row, T::kColumnBestLap), provider_.lapFormat());
    default: return std::string();
  }
}

int TClientsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

int TClientsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

QVariant TClientsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || role != Qt::DisplayRole) return QVariant();
  return QString::fromStdString(cell(index.row(), index.column()));
}

QVariant TClientsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= kColumnCount) {
    return QVariant();
  }
  return QString::fromUtf8(kHeaders[section]);
}

}  // namespace zz
