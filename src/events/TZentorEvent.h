#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "events/TEventCompetitor.h"
#include "events/TSessionsListItem.h"
#include "events/TTeam.h"

namespace zz {

class IKartLookup;
class ISessionDatabase;
class TSession;

// Why an event file was not taken: the 1-based line (0 for the file as a
// whole) and a text for the operator.
struct TEventFileError {
  int32_t line = 0;
  std::string reason;
  // Lines that matched no record and were skipped (also when the file was
  // read): the program did not understand them.
  std::vector<int32_t> skippedLines;
};

// A race event: competitors, teams, the karts taking part, the planned
// sessions with their seats, and what came back from every run. Ranks the
// qualification, the race result and the teams, and writes itself through to
// its event file "<program folder>/DB/Events/<name>.evt" after every change.
//
// Threads: UI thread only. Operations that rebuild a stored session (seat,
// moveSeat, recomputeQualification) make blocking database calls.
//
// Index arguments are positions in competitors or sessions; an index or id
// that does not resolve makes an operation do nothing. Nothing is thrown;
// results are 0 / -1 or null.
class TZentorEvent {
 public:
  static constexpr int32_t kCapacity = 512;        // competitors an event holds
  static constexpr size_t kMaxLapsPerRun = 512;    // laps handed to recordRun

  // Orders of the competitor list (display modes).
  static constexpr int32_t kOrderPresent = 0;
  static constexpr int32_t kOrderName = 1;
  static constexpr int32_t kOrderNumber = 2;
  static constexpr int32_t kOrderNone = 3;
  static constexpr int32_t kOrderQualification = 4;
  static constexpr int32_t kOrderResults = 5;
  static constexpr int32_t kOrderBestTime = 6;
  static constexpr int32_t kOrderTeam = 7;

  // programFolder: the folder every file of the program is named from (no
  // trailing "/"). database and karts may be null (then sessions that were
  // run cannot be read back); both must outlive the event.
  TZentorEvent(std::string programFolder, ISessionDatabase* database, IKartLookup* karts);
  ~TZentorEvent();
  TZentorEvent(const TZentorEvent&) = delete;
  TZentorEvent& operator=(const TZentorEvent&) = delete;
  TZentorEvent(TZentorEvent&&) noexcept;
  TZentorEvent& operator=(TZentorEvent&&) noexcept;

  // Whether a name can be the event file's base name: not empty, not "."
  // or "..", no "/", "\" and no control characters.
  static bool isSafeName(const std::string& name);
  // A new empty event under `name`; -1 (nothing changed) for an unsafe name.
  // Writes nothing until the first change.
  int create(const std::string& name, int32_t reglament = 0);
  // Reads the event file at `path`; the name becomes its file name without
  // folder and without every ".evt". Lines skipped as not understood are
  // listed in `error->skippedLines`, and the file as read is copied to
  // "<file path>.bak" before anything rewrites it. 0, or -1 with `error`
  // filled: the event in memory and the file are then left exactly as they
  // were.
  int open(const std::string& path, TEventFileError* error);
  // "<program folder>/DB/Events/<name>.evt".
  std::string filePath() const;
  // Rewrites the event file (the old one stays whole when this fails).
  // 0, or -1 when it could not be written.
  int save();
  // Whether changes are written through (on by default).
  void setWriteThrough(bool on) { writeThrough_ = on; }
  bool writeThrough() const { return writeThrough_; }
  // -1 when the last write (through, or save()) failed, else 0.
  int lastWriteResult() const { return lastWriteResult_; }
  // The event in memory holds changes its file does not: the last write
  // failed. Every later change, and every save(), tries the whole file
  // again; the first that succeeds leaves nothing behind.
  bool hasUnsavedChanges() const { return lastWriteResult_ != 0; }
  // Why the last write failed ("" after one that succeeded).
  const std::string& writeError() const { return writeError_; }
  // "<file path>.unsaved": where unsaved changes go when the event is closed
  // while its own file still cannot be written.
  std::string unsavedPath() const;
  // Writes the whole event, in the event file's own form, to unsavedPath().
  // 0 / -1 (why in `*error` when given). The event file is left as it is.
  int saveAside(std::string* error = nullptr);

  const std::string& name() const { return name_; }

  // Between beginBatch and the matching endBatch, changes are neither
  // re-ranked nor written; endBatch does what they asked for once. Used by
  // the grid builders, which seat hundreds of competitors at a time.
  void beginBatch() { ++batchDepth_; }
  void endBatch();

  // ---- Competitors ----
  int32_t competitorCount() const { return static_cast<int32_t>(competitors.size()); }
  TEventCompetitor* competitorAt(int32_t index) const;
  TEventCompetitor* findCompetitor(int32_t id) const;
  int32_t indexOfCompetitor(int32_t id) const;
  // Id of the first competitor whose start number equals n; 0 when none.
  int32_t findByNumber(int32_t n) const;
  // Index of the first competitor whose name begins with `text`, compared in
  // upper case; -1 when none.
  int32_t findByName(const std::string& text) const;

  // A new competitor with the next id and start number; null (nothing
  // changed) when the event already holds kCapacity competitors.
  TEventCompetitor* addCompetitor(const std::string& name);
  void deleteCompetitor(int32_t index);
  void setName(int32_t index, const std::string& text);
  // Not a decimal integer: the number becomes empty.
  void setNumber(int32_t index, const std::string& text);
  // Kilograms with "," or "."; not a number changes nothing.
  void setAddWeight(int32_t index, const std::string& text);
  void setGroup(int32_t id, int32_t group);
  void setArrived(int32_t index, int32_t arrived);
  void setClass(int32_t index, int32_t competitorClass);
  // Numbers 1, 2, ... in display order; not written.
  void reassignNumbers();

  // ---- Results ----
  void setQualification(int32_t id, int32_t ms, bool replace);
  void setExtraQualification(int32_t id, int32_t ms, bool replace);
  void setExtraPoints(int32_t id, double points);
  void addPenalty(int32_t id, double points);
  // Entry i of the ranked qualification gets item i of the comma-separated
  // scheme as qualification points (0 when missing or not a number).
  void setQualificationPoints(const std::string& schemeText);
  void clearQualification();
  void clearResults();
  // laps: lap times in lap order; at most kMaxLapsPerRun are taken.
  void recordRun(int32_t id, int32_t sessionKey, int32_t bestLap, int32_t position,
                 int32_t points, int32_t sessionType, int32_t lapSum, int32_t lapCount,
                 const std::vector<int32_t>& laps, double bonusK, int32_t correctedPosition);
  void removeRun(int32_t id, int32_t sessionKey);
  void rescoreKind(int32_t id, int32_t sessionType);

  // ---- Karts and planned sessions ----
  int32_t kartCount() const { return static_cast<int32_t>(kartIds.size()); }
  int32_t kartIdAt(int32_t i) const;
  void addKart(int32_t kartId);
  int32_t sessionCount() const { return static_cast<int32_t>(sessions.size()); }
  TSessionsListItem* sessionAt(int32_t index) const;
  int32_t indexOfSession(const TSessionsListItem* item) const;
  // Inserted after `afterIndex` (clamped; at the front of an empty list);
  // key -1 takes a new key.
  TSessionsListItem* addSession(int32_t afterIndex, int32_t key);
  // A live session linked to this item must be unlinked first.
  void deleteSession(int32_t index);
  void clearSessions();
  void setSessionTypeOnce(int32_t index, int32_t code);
  void setSessionType(int32_t index, int32_t code);
  void setSessionLimit(int32_t index, int32_t limit);
  void setSessionName(int32_t index, const std::string& name);
  void setSessionBonus(int32_t index, double bonusK);
  // The bonus of a session that was run: the session and every run recorded
  // for it take it; re-ranked and written.
  void setRunBonus(int32_t index, double bonusK);
  void setSessionPointsScheme(int32_t index, const std::string& text);
  void setSessionNumber(int32_t index, int32_t n);
  void moveSession(int32_t from, int32_t to);
  // Empties the seats of the given sessions (every session when empty);
  // not written.
  void clearSeats(const std::vector<int32_t>& indices);
  // Seats competitor id (any id; one that resolves to nobody just fills the
  // slot) in a slot; re-scores from the stored session when it was run.
  void seat(int32_t sessionIndex, int32_t slotIndex, int32_t competitorId);
  void moveSeat(int32_t fromSession, int32_t fromSlot, int32_t toSession, int32_t toSlot);
  // Several competitors dropped on planned session `sessionIndex`, in the
  // order given (the caller shuffles when asked): from that session on,
  // those already seated in any of these sessions are skipped; the rest
  // fill the empty slots session by session, slot by slot. No run is
  // rebuilt. Returns how many were placed.
  int32_t dropCompetitors(int32_t sessionIndex, const std::vector<int32_t>& ids);
  // Recounts slotCount of the competitor with that id (after slots were
  // filled directly).
  void recountSeats(int32_t competitorId);

  // ---- Teams ----
  int32_t teamCount() const { return static_cast<int32_t>(teams.size()); }
  TTeam* teamAt(int32_t i) const;
  TTeam* addTeam(const std::string& name, bool save);
  void renameTeam(int32_t i, const std::string& text);
  // Not written.
  void deleteTeam(int32_t i);
  void setTeam(int32_t competitorIndex, int32_t teamIndex);
  void setTeamResultType(int32_t type, int32_t lapCount);
  // 1 by name, 3 by result, anything else re-sorts in the current kind.
  void sortTeams(int32_t mode);
  // Type 0: Σ of the members' best qualification lap sums; type 2: minus
  // the points sum; other types 0.
  int32_t teamResult(const TTeam& team) const;
  std::string teamResultText(const TTeam& team) const;

  // ---- Running order ----
  void setNext(int32_t index);
  void syncCurrent() { currentSession = nextSession; }
  void advance(int32_t n);
  void setCurrent(int32_t index) { currentSession = index; }

  // ---- Ranking ----
  void rankQualification();
  void rankResults();
  void freezeQualification();
  // Re-sorts the competitor table in `mode` and remembers it.
  void sortCompetitors(int32_t mode);
  int32_t displayMode() const { return displayMode_; }
  void setDisplayMode(int32_t mode) { displayMode_ = mode; }
  void rebuildBestTimeView();
  // mode 0 qualification order, 1 race-result order.
  void rebuildPresentationView(int32_t mode);
  void rebuildRaceTable();

  // ---- Scoring ----
  // Writes a finished live session back into the event. The planned session
  // is live.eventSession() when it is one of this event's; otherwise the
  // case is chosen by preparedType (the type the preparation list was
  // loaded with). Takes the live session's lock (re-entrant: the caller may
  // hold it already). A lap race whose leader has not driven the lap limit
  // is not scored (false) unless `asItStands`; true otherwise.
  bool scoreFinishedSession(TSession& live, int32_t preparedType, bool asItStands = false);
  // Sets the qualification mode and rebuilds every qualification from the
  // stored sessions. -1 (nothing changed) when lapCountText is not an
  // integer.
  int recomputeQualification(int32_t mode, const std::string& lapCountText);
  // Hand position of a competitor in planned session `sessionIndex`; 0 undoes
  // every correction of that session.
  void correctPosition(int32_t sessionIndex, int32_t competitorId, int32_t value);
  void annulResult(int32_t sessionIndex, int32_t competitorId);
  // Base weight in kilograms and the coefficient in seconds per kilogram,
  // "," or "."; -1 (nothing changed) when either is not a number or beyond
  // what the event file keeps (a coefficient beyond float, a base beyond
  // 1 000 000 kg).
  int applyWeightCorrection(const std::string& baseKg, const std::string& coefficient);
  void removeWeightCorrection();

  // ---- Fields (the names the whole program uses) ----
  int32_t reglament = 0;          // 0 general, 1 ZEV
  int32_t qualMode = 0;           // 0 best lap, 1 sum of qualSumLapCount fastest laps
  int32_t qualSumLapCount = 0;
  std::vector<int32_t> kartIds;   // slot i of every session is kartIds[i]
  std::vector<std::unique_ptr<TEventCompetitor>> competitors;  // display order
  std::vector<TEventCompetitor*> qualList;
  std::vector<TEventCompetitor*> resultsList;
  std::vector<TEventCompetitor*> bestTimeView;
  std::vector<TEventCompetitor*> presentationView;
  std::vector<std::unique_ptr<TSessionsListItem>> sessions;  // running order
  std::vector<std::unique_ptr<TTeam>> teams;
  int32_t teamResultType = 0;
  int32_t teamResultLapCount = 0;
  bool teamOrderByName = false;
  std::vector<TEventCompetitor*> raceTableCompetitors;
  std::vector<TSessionsListItem*> raceTableSessions;
  int32_t nextSession = -1;
  int32_t currentSession = -1;
  int32_t lastCompetitorNumber = 0;
  int32_t lastCompetitorId = 0;
  int32_t lastSessionKey = 0;
  bool hideNames = false;

 private:
  friend class TEventFile;

  // Re-ranks after a change and writes through.
  void changed(bool qualification);
  void sortDisplay();
  void writeThroughNow();
  void recountSlots(TEventCompetitor& c);
  // Raw operations: no ranking, no writing. True when something changed.
  bool putQualification(TEventCompetitor& c, int32_t ms, bool replace);
  bool putExtraQualification(TEventCompetitor& c, int32_t ms, bool replace);
  void joinResultsIfScoring(TEventCompetitor& c);
  void putRun(TEventCompetitor& c, const TRaceRunItem& run, const std::vector<int32_t>& laps);
  bool rescoreRaw(TEventCompetitor& c, int32_t sessionType);
  // True when a qualification figure changed.
  bool dropRunAndRescore(int32_t competitorId, const TSessionsListItem& s);
  // Rebuilds c's run of planned session s from its stored session (the
  // participant on the kart of slot j). False when the session cannot be
  // read or the kart did not run.
  bool rebuildRunFromStore(TEventCompetitor& c, const TSessionsListItem& s, int32_t slotIndex);
  void removeFromList(std::vector<TEventCompetitor*>& list, const TEventCompetitor* c);
  int32_t qualValueOfRun(const TEventCompetitor& c, const TRaceRunItem& run) const;
  int32_t memberLapSumValue(const TEventCompetitor& c, int32_t n) const;

  std::string programFolder_;
  ISessionDatabase* database_ = nullptr;  // may be null
  IKartLookup* karts_ = nullptr;          // may be null
  std::string name_;
  bool writeThrough_ = true;
  int lastWriteResult_ = 0;
  std::string writeError_;                // why the last write failed
  int32_t displayMode_ = -1;              // no order until a column is chosen
  int32_t batchDepth_ = 0;                // open beginBatch calls
  bool pendingChange_ = false;            // a change inside the batch
  bool pendingQualification_ = false;     // ... that touched the qualification
  bool pendingWrite_ = false;             // ... or asked for a write
};

}  // namespace zz
