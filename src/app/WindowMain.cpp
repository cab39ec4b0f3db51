#include <clocale>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include <QApplication>
#include <QCoreApplication>
#include <QTranslator>

#include "app/TCloseSignals.h"
#include "app/TCommandLine.h"
#include "app/TConsoleReplay.h"
#include "app/TDisplayCheck.h"
#include "app/TInstanceBeacon.h"
#include "app/TQtTranslations.h"
#include "app/TSingleInstance.h"
#include "app/TmainForm.h"
#include "common/ProgramFolder.h"
#include "platform/TFileHandleBudget.h"
#include "platform/TInstanceLock.h"

namespace {

constexpr const char* kApplicationTitle = "Vozavaz Edovediz Ovariv";

// The operator's window, from the single-instance check to the shutdown.
int runWindow(int argc, char** argv, const std::string& printPdfFolder) {
  std::unique_ptr<zz::TInstanceLock> instance;
  std::string lockError;
  switch (zz::TSingleInstance::claim(&instance, &lockError)) {
    case zz::TSingleInstance::Outcome::kClaimed:
      break;
    case zz::TSingleInstance::Outcome::kRunningElsewhere: {
      // The running instance is the operator's window: it comes to the
      // front instead of a second one opening.
      QCoreApplication core(argc, argv);
      const bool told =
          zz::TInstanceBeacon::call(zz::TInstanceBeacon::socketPath(zz::TSingleInstance::lockPath()));
      std::cerr << (told ? "zedu-ziduvi: already running; its window was brought to the front\n"
                         : "zedu-ziduvi: already running (its window did not answer)\n");
      return 0;
    }
    case zz::TSingleInstance::Outcome::kForeign:
      std::cerr << "zedu-ziduvi: " << lockError << "\n";
      return 1;
    case zz::TSingleInstance::Outcome::kUnavailable:
      std::cerr << "zedu-ziduvi: no single-instance lock (" << lockError << "); running anyway\n";
      break;
  }

  QApplication application(argc, argv);
  // QApplication takes the desktop's locale for the C library too; numbers
  // in statements, files and on every wire must keep their decimal point.
  std::setlocale(LC_NUMERIC, "C");
  QApplication::setApplicationName(QString::fromUtf8(kApplicationTitle));
  // The window speaks Russian whatever the desktop's language: Qt's own
  // buttons and file dialogs too (Debian's qt6-translations-l10n).
  const std::unique_ptr<QTranslator> qtTexts = zz::TQtTranslations::install();
  if (!qtTexts) {
    std::cerr << "zedu-ziduvi: Qt's Russian texts (qtbase_ru.qm) not found; dialog buttons stay English\n";
  }
  zz::TMainFormOptions options;
  options.printPdfFolder = printPdfFolder;
  zz::TmainForm form(std::move(options));
  zz::TCloseSignals closeSignals([&form] { form.closeBySignal(); });
  form.showMaximized();
  zz::TInstanceBeacon beacon;
  if (instance) {
    beacon.listen(zz::TInstanceBeacon::socketPath(zz::TSingleInstance::lockPath()), [&form] {
      std::cerr << "zedu-ziduvi: a second start asked for this window\n";
      form.setWindowState((form.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
      form.show();
      form.raise();
      form.activateWindow();
    });
  }
  if (form.startUp() != 0) return 1;
  if (form.closed()) return 0;  // SIGTERM while starting
  return QApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
  zz::TCommandLine line;
  if (const int status = zz::TCommandLine::parse(argc, argv, line, std::cerr); status != 0) return status;
  if (line.help) {
    zz::TCommandLine::printHelp(std::cout);
    return 0;
  }
  if (line.version) {
    std::cout << "zedu-ziduvi " << ZZ_VERSION << "\n";
    return 0;
  }
  if (line.headless) {
    std::cerr << "zedu-ziduvi: --headless is an option of zedu-ziduvi, not of its window\n";
    return 2;
  }
  zz::setProgramFolder(zz::resolveProgramFolder(line.home, argv[0]));
  // The console replay never opens a window, so it needs no display.
  if (line.replay) return zz::TConsoleReplay::run(line.replayOptions, std::cout, std::cerr);
  if (!zz::TDisplayCheck::displayAvailable([](const char* name) { return std::getenv(name); }, argc, argv)) {
    std::cerr << "zedu-ziduvi: " << zz::TDisplayCheck::kNoDisplayText << "\n";
    return 1;
  }
  // Started on its own rather than through zedu-ziduvi, it raises the limit
  // of open files itself.
  if (const zz::TFileHandleBudget::Limit limit = zz::TFileHandleBudget::raiseSoftLimit(); !limit.error.empty()) {
    std::cerr << "zedu-ziduvi: the limit of open files stays " << limit.soft << " (" << limit.error << ")\n";
  }
  return runWindow(argc, argv, line.printPdfFolder);
}
