#pragma once

#include <string>

namespace zz {

// Why the database did not start, told to the operator as what happened and
// what to do about it. The provider picks the kind; the texts and the checks
// that tell one kind from another live here. No state; any thread.
class TDbStartFailure {
 public:
  enum class Kind {
    kNone,
    kFolderUnusable,     // "<home>/DB" cannot be made, read or written
    kFolderInUse,        // another process runs a server on it
    kFolderMissing,      // it vanished and the operator chose not to start anew
    kDiskFull,           // no room left where the database lives
    kServerFailed,       // the embedded server did not start, for no reason we can name
    kDbIniUnusable,      // "<home>/db.ini" is no ordinary file (a FIFO, a device)
    kServerUnreachable,  // the external server of db.ini does not answer
    kWrongLogin,         // it refused the user or the password of db.ini
    kNoDatabase,         // it has no database of that name
    kNewerVersion,       // written by a newer version of the program
    kUpgradeFailed,      // an old database could not be converted (it is kept as it was)
    kSetAsideFailed,     // the old database could not be moved aside for a new one
    kOther,
  };

  // Free space below which a failed start is put down to a full disk: a
  // first start of the embedded server needs about 30 MB (its system
  // tablespace, redo log and temporary tablespace), every start 12 MB.
  static constexpr unsigned long long kMinFreeBytes = 32ull << 20;

  // The caption of the questions asked during the start.
  static constexpr const char* kQuestionCaption = "Подтверждение";

  // Two lines (UTF-8): what happened, and what the operator can do. `place`
  // is the folder, file, server or database the text names.
  static std::string operatorText(Kind kind, const std::string& place);

  // The kind of a refused connection, from the error text of TDbConnection
  // ("... error 1045: Access denied ..."); kOther when it names none we know.
  static Kind ofConnectionError(const std::string& error, bool externalServer);

  // True when the file system holding `folder` (or its nearest existing
  // parent) has less than kMinFreeBytes free for us.
  static bool diskFull(const std::string& folder);

  // True for a server error that means the disk is full (error number, and
  // the text that may carry the system's errno 28).
  static bool diskFullError(unsigned errorNumber, const std::string& errorText);

  // The question before an old database that could not be converted is set
  // aside under `asideName` and a new one started.
  static std::string newDatabaseQuestion(const std::string& asideName);

  // The question before a new database is made in place of the folder
  // `folder`, which is gone although the program has worked with it.
  static std::string folderMissingQuestion(const std::string& folder);
};

}  // namespace zz
