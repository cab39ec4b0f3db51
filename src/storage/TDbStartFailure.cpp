/*
 * Turns a failed database start into a message for the operator, and holds the checks that tell
 * one kind of failure from another. operatorText() and the two questions fill a fixed text with a
 * name through fill(). ofConnectionError() takes the error number out of a TDbConnection error
 * text and maps it to a Kind. diskFull() measures free space with statvfs, and diskFullError()
 * inspects a server error number and its text; none of these functions keeps any state between
 * calls.
 */
#include "storage/TDbStartFailure.h"

#include <sys/statvfs.h>

#include <cctype>
#include <filesystem>
#include <string_view>

namespace zz {
namespace {

// Server and client library error numbers the start tells apart.
constexpr unsigned kErrDatabaseAccessDenied = 1044;
constexpr unsigned kErrAccessDenied = 1045;
constexpr unsigned kErrNoPasswordDenied = 1698;
constexpr unsigned kErrUnknownDatabase = 1049;
constexpr unsigned kErrDiskFull = 1021;
constexpr unsigned kErrTableFull = 1114;
// These 2xxx numbers come from the client library rather than from the server, and all six are
// read as a server that cannot be reached.
constexpr unsigned kErrCannotConnect = 2002;
constexpr unsigned kErrHostRefused = 2003;
constexpr unsigned kErrUnknownHost = 2005;
constexpr unsigned kErrServerGone = 2006;
constexpr unsigned kErrServerLost = 2013;
constexpr unsigned kErrServerLostExtended = 2055;

// "%1" in `pattern` replaced by `value`.
std::string fill(std::string_view pattern, const std::string& value) {
  std::string text(pattern);
  // Only the first "%1" is replaced, and the inserted value is not searched again; a pattern
  // without "%1" comes back unchanged.
  const size_t at = text.find("%1");
  if (at != std::string::npos) text.replace(at, 2, value);
  return text;
}

// The number after the last "error " of a TDbConnection error text; 0 when
// there is none.
unsigned errorNumberIn(const std::string& error) {
  constexpr std::string_view kMarker = "error ";
  // rfind takes the last "error " in the text, so "... error 1045: Access denied" gives 1045 even
  // when an earlier part of the text also contains the word.
  const size_t at = error.rfind(kMarker);
  if (at == std::string::npos) return 0;
  unsigned number = 0;
  // The digits must follow the marker directly: "error x" or "error  12" give 0.
  for (size_t i = at + kMarker.size(); i < error.size() && std::isdigit(static_cast<unsigned char>(error[i])); ++i) {
    number = number * 10 + static_cast<unsigned>(error[i] - '0');
    // A number longer than six digits is treated as no number, which also keeps the unsigned value
    // from overflowing.
    if (number > 100000) return 0;
  }
  return number;
}

}  // namespace

// Every Kind has a case; kOther, and any value outside the enumeration, falls through to the
// general text after the switch.
std::string TDbStartFailure::operatorText(Kind kind, const std::string& place) {
  switch (kind) {
    case Kind::kNone:
      // kNone gives an empty text, so a caller can tell that there is nothing to show.
      return std::string();
    case Kind::kFolderUnusable:
      return fill("Папка базы данных «%1» недоступна: её нельзя создать, прочитать или записать.\n"
                  "Проверьте права доступа к папке и запустите программу снова.",
                  place);
    case Kind::kFolderInUse:
      return fill("Папку базы данных «%1» занимает другая запущенная программа.\n"
                  "Закройте её и запустите программу снова.",
                  place);
    case Kind::kFolderMissing:
      return fill("Папка базы данных «%1» не найдена, хотя программа уже работала с ней.\n"
                  "Верните папку на место (из резервной копии или подключив диск) и запустите "
                  "программу снова.",
                  place);
    case Kind::kDiskFull:
      return fill("На диске, где лежит база данных («%1»), нет свободного места.\n"
                  "Освободите место на диске и запустите программу снова.",
                  place);
    case Kind::kServerFailed:
      return fill("Сервер базы данных не запустился в папке «%1».\n"
                  "Проверьте диск и папку базы данных и запустите программу снова.",
                  place);
    case Kind::kDbIniUnusable:
      return fill("Файл настроек сервера «%1» — не обычный файл, он не прочитан.\n"
                  "Замените его обычным текстовым файлом (или удалите, чтобы работать со "
                  "встроенной базой) и запустите программу снова.",
                  place);
    case Kind::kServerUnreachable:
      return fill("Сервер базы данных «%1», указанный в db.ini, не отвечает.\n"
                  "Проверьте, что сервер запущен и доступен по сети, и адрес в строке HOST: "
                  "файла db.ini.",
                  place);
    case Kind::kWrongLogin:
      return fill("Сервер базы данных «%1» не принял имя пользователя или пароль из db.ini.\n"
                  "Исправьте строки USER: и PASSWORD: в файле db.ini и запустите программу снова.",
                  place);
    case Kind::kNoDatabase:
      return fill("На сервере базы данных нет базы «%1», указанной в db.ini, или у пользователя "
                  "нет к ней доступа.\n"
                  "Создайте её на сервере и дайте пользователю права на неё или исправьте строку "
                  "DATABASE: в файле db.ini.",
                  place);
    // These last three texts name no place, and `place` is ignored for them.
    case Kind::kNewerVersion:
      return "База данных записана более новой версией программы.\n"
             "Запустите ту версию программы, которая её записала.";
    case Kind::kUpgradeFailed:
      return "Базу данных прежней версии программы не удалось преобразовать в текущий формат; "
             "она оставлена без изменений.\n"
             "Запустите программу снова и согласитесь начать работу с новой базой данных "
             "(прежняя будет сохранена отдельно) или обратитесь в службу поддержки.";
    case Kind::kSetAsideFailed:
      return "Прежнюю базу данных не удалось сохранить отдельно, поэтому новая не создана; "
             "прежняя база оставлена без изменений.\n"
             "Обратитесь в службу поддержки.";
    case Kind::kOther:
      break;
  }
  return "Не удалось подготовить базу данных к работе.\n"
         "Обратитесь в службу поддержки.";
}

TDbStartFailure::Kind TDbStartFailure::ofConnectionError(const std::string& error, bool externalServer) {
  // The login, host and database kinds name lines of db.ini, so an error from the embedded server
  // is never given one of them.
  if (!externalServer) return Kind::kOther;
  // TDbConnection's own words for a server that takes the login but has no
  // such database.
  if (error.find("has no database") != std::string::npos) return Kind::kNoDatabase;
  // The text test comes first, so "has no database" wins over any number that the same text also
  // contains.
  switch (errorNumberIn(error)) {
    case kErrAccessDenied:
    case kErrNoPasswordDenied:
      return Kind::kWrongLogin;
    // The server does not say whether a database the user may not open
    // exists at all.
    case kErrDatabaseAccessDenied:
    case kErrUnknownDatabase:
      return Kind::kNoDatabase;
    case kErrCannotConnect:
    case kErrHostRefused:
    case kErrUnknownHost:
    case kErrServerGone:
    case kErrServerLost:
    case kErrServerLostExtended:
      return Kind::kServerUnreachable;
    default:
      return Kind::kOther;
  }
}

bool TDbStartFailure::diskFull(const std::string& folder) {
  // A folder that could not be made is measured by the nearest one that
  // exists.
  std::filesystem::path path(folder);
  std::error_code ec;
  // The loop climbs to the nearest existing ancestor: with "/home/u/DB" missing and "/home/u"
  // present, "/home/u" is measured. It stops at the root, whose parent is itself, and at a
  // relative name without a parent. exists() returns false on an error, so a path that cannot be
  // checked also climbs.
  while (!path.empty() && !std::filesystem::exists(path, ec) && path.has_parent_path() &&
         path.parent_path() != path) {
    path = path.parent_path();
  }
  struct statvfs stats {};
  // When the file system cannot be measured, the failure is not put down to a full disk.
  if (::statvfs(path.c_str(), &stats) != 0) return false;
  const unsigned long long freeBytes =
      static_cast<unsigned long long>(stats.f_bavail) * static_cast<unsigned long long>(stats.f_frsize);
  return freeBytes < kMinFreeBytes;
}

bool TDbStartFailure::diskFullError(unsigned errorNumber, const std::string& errorText) {
  if (errorNumber == kErrDiskFull || errorNumber == kErrTableFull) return true;
  // The system's errno 28 reaches the text in several wordings, depending on which layer reported
  // it.
  for (const char* words : {"Errcode: 28", "errno: 28", "error 28", "No space left"}) {
    if (errorText.find(words) != std::string::npos) return true;
  }
  return false;
}

// The blank line separates what happened from the question, unlike the two-line texts of
// operatorText().
std::string TDbStartFailure::newDatabaseQuestion(const std::string& asideName) {
  return fill("Базу данных прежней версии программы не удалось преобразовать в текущий формат; "
              "она оставлена без изменений.\n\n"
              "Начать работу с новой пустой базой данных? Прежняя база не будет изменена или "
              "удалена: она останется под именем «%1».",
              asideName);
}

std::string TDbStartFailure::folderMissingQuestion(const std::string& folder) {
  return fill("Папка базы данных «%1» не найдена, хотя программа уже работала с ней.\n\n"
              "Создать новую пустую базу данных? Если папку переместили или диск не подключён, "
              "ответьте «Нет», верните папку на место и запустите программу снова.",
              folder);
}

}  // namespace zz
