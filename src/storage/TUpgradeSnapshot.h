#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/ProgressCallback.h"

namespace zz {

class TDbConnection;

// A copy of every table of the database, taken before an upgrade (character
// set conversion, engine migration, layout migrations) so that an upgrade
// that fails part way puts everything back as it was instead of leaving a
// half-converted database. The copies are tables of the same database named
// kPrefix + name; the marker table kMarkerTable, written last, lists the
// copied tables and says the snapshot is complete. A start interrupted in
// the middle of an upgrade (power cut, killed process) is undone by recover()
// on the next start.
//
// Used only during the start, on the main connection, under dbLock.
class TUpgradeSnapshot {
  struct Key {  // only take() and recover() make snapshots
    explicit Key() = default;
  };

 public:
  static constexpr std::string_view kPrefix = "zzsnap_";
  static constexpr std::string_view kMarkerTable = "zzsnap__tables";

  TUpgradeSnapshot(Key, TDbConnection& connection, std::vector<std::string> tables);
  TUpgradeSnapshot(const TUpgradeSnapshot&) = delete;
  TUpgradeSnapshot& operator=(const TUpgradeSnapshot&) = delete;

  // Copies every base table of the current database. Returns null (and
  // leaves no copy behind) when a copy fails.
  static std::unique_ptr<TUpgradeSnapshot> take(TDbConnection& connection,
                                                const TProgressCallback& progress);

  // Undoes an upgrade that a previous run left unfinished: with a complete
  // snapshot present, restores it; copies without the marker (a snapshot
  // being taken or being discarded) are dropped. 0 when the database is
  // clean afterwards, -1 otherwise.
  static int recover(TDbConnection& connection);

  // True for the names of snapshot tables, which upgrades leave alone.
  static bool isSnapshotTable(std::string_view table);

  // The base tables of the current database, snapshot tables left out.
  // Nothing when the list cannot be read.
  static std::optional<std::vector<std::string>> baseTables(TDbConnection& connection);

  // Puts every copied table back and drops the schema's tables that did not
  // exist when the snapshot was taken. 0 / -1.
  int restore();

  // The upgrade succeeded: drops the marker, which makes it final, then the
  // copies. -1 when the marker could not be dropped (restore() still works).
  int discard();

  const std::vector<std::string>& tables() const { return tables_; }

 private:
  static std::string copyName(std::string_view table);
  static int dropCopies(TDbConnection& connection);

  TDbConnection& connection_;
  std::vector<std::string> tables_;  // tables copied, as named when copied
};

}  // namespace zz
