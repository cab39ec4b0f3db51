#pragma once

#include <memory>

class QTranslator;

namespace zz {

// Qt's own texts (the buttons of message boxes, the file dialogs) in
// Russian, like the rest of the window, whatever the desktop's language.
class TQtTranslations {
 public:
  // Loads Debian's qtbase_ru.qm and installs it in the running
  // application. Returns the translator (keep it while the application
  // runs), or null when the file is missing.
  static std::unique_ptr<QTranslator> install();
};

}  // namespace zz
