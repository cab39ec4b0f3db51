/*
 * Turns each periodic status of the pass journal, the database writer and the event file into
 * notices, raised only when something changes, plus a standing alarm flag and a one-line panel
 * text. It keeps the last journal error, database state, event file error and rejected count
 * between calls, so each update is compared with the previous one. Recovery notices carry an empty
 * first text and only a short message.
 */
#include "app/TStorageAlarm.h"

namespace zz {
namespace {

// Nothing is added when no records wait; 12 waiting gives " (ждут записи: 12)".
std::string pendingText(size_t pending) {
  return pending == 0 ? std::string() : " (ждут записи: " + std::to_string(pending) + ")";
}

}  // namespace

std::vector<TStorageAlarm::Notice> TStorageAlarm::update(const std::string& journalError,
                                                         const TStorageWriter::Status& db,
                                                         const std::string& eventFileError) {
  using State = TStorageWriter::State;
  std::vector<Notice> notices;
  // Only the change between empty and non-empty raises a notice, so a different error text while
  // already failing stays silent.
  if (journalError_.empty() && !journalError.empty()) {
    notices.push_back({"Журнал проездов не записывается (" + journalError +
                           ").\nПроезды не подтверждаются декодеру, и он присылает их снова. "
                           "Освободите место на диске или проверьте папку Logs.",
                       "Ошибка записи журнала проездов."});
  } else if (!journalError_.empty() && journalError.empty()) {
    notices.push_back({std::string(), "Журнал проездов снова записывается."});
  }
  journalError_ = journalError;

  if (db.state != dbState_) {
    // Failure notices are raised only when leaving kOk, so going from kDisconnected to kFailing is
    // silent, while any return to kOk announces recovery.
    if (db.state == State::kDisconnected && dbState_ == State::kOk) {
      notices.push_back({"Нет связи с базой данных (" + db.reason +
                             ").\nХронометраж продолжается; круги и заезды ждут записи и будут "
                             "сохранены, когда связь вернётся.",
                         "Нет связи с базой данных."});
    } else if (db.state == State::kFailing && dbState_ == State::kOk) {
      notices.push_back({"База данных не принимает записи (" + db.reason +
                             ").\nХронометраж продолжается; круги и заезды ждут записи и будут "
                             "сохранены, когда база снова их примет. Проверьте место на диске "
                             "и таблицы базы.",
                         "База данных не принимает записи."});
    } else if (db.state == State::kOk) {
      notices.push_back({std::string(), "База данных снова принимает записи."});
    }
    dbState_ = db.state;
  }
  if (eventFileError_.empty() && !eventFileError.empty()) {
    notices.push_back({"Файл соревнования не записывается (" + eventFileError +
                           ").\nИзменения соревнования сохраняются в памяти и будут записаны в файл, "
                           "когда его снова можно будет записать. Освободите место на диске или "
                           "проверьте папку DB/Events.",
                       "Ошибка записи файла соревнования."});
  } else if (!eventFileError_.empty() && eventFileError.empty()) {
    notices.push_back({std::string(), "Файл соревнования снова записывается."});
  }
  eventFileError_ = eventFileError;

  // Several new rejections between calls raise one notice that names only lastRejected.
  if (db.rejected > rejected_) {
    notices.push_back({"База данных отказалась сохранить запись: " + db.lastRejected +
                           ".\nОстальные круги и заезды сохраняются.",
                       "Не сохранено в базе: " + db.lastRejected});
    rejected_ = db.rejected;
  }

  // Once anything has been rejected, the alarm stays on even when every store is working again.
  alarm_ = !journalError.empty() || db.state != State::kOk || db.rejected > 0 || !eventFileError.empty();
  // The panel shows one condition, in this order of priority: journal, database disconnected,
  // database failing, event file, rejected records, then OK.
  if (!journalError.empty()) {
    panelText_ = "Журнал проездов: ошибка записи";
  } else if (db.state == State::kDisconnected) {
    panelText_ = "БД: нет связи" + pendingText(db.pending);
  } else if (db.state == State::kFailing) {
    panelText_ = "БД: ошибка записи" + pendingText(db.pending);
  } else if (!eventFileError.empty()) {
    panelText_ = "Соревнование: ошибка записи файла";
  } else if (db.rejected > 0) {
    panelText_ = "БД: не сохранено записей: " + std::to_string(db.rejected);
  } else {
    panelText_ = "БД: ОК";
  }
  return notices;
}

}  // namespace zz
