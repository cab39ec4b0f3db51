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
#include "app/TConsoleReplay.h"
#include "app/TInstanceBeacon.h"
#include "app/TQtTranslations.h"
#include "app/TSingleInstance.h"
#include "app/TmainForm.h"
#include "common/ProgramFolder.h"
#include "platform/TInstanceLock.h"

namespace {

constexpr const char* kApplicationTitle = "Vozavaz Edovediz Ovariv";

void printHelp(std::ostream& out) {
  out << "Usage: zedu-ziduvi [--home DIR] [--replay LOGFILE [options]]\n"
         "\n"
         "Without --replay the operator's window opens: the live sessions of the\n"
         "track, timed by the decoders on the network or the serial port.\n"
         "\n"
         "  --home DIR         program folder (settings, database, Logs)\n"
         "  --replay LOGFILE   rebuild a heat from a daily passing log and print\n"
         "                     both standings (no window)\n"
         "    --min-lap MS     minimum lap time in ms (default 2000)\n"
         "    --decimals N     2 or 3 decimals of lap times (default 2)\n"
         "    --from HH:MM:SS  first passing time of the heat to take\n"
         "    --to HH:MM:SS    last passing time of the heat to take\n"
         "  --help             this text\n"
         "\n"
         "SIGTERM and SIGINT close the program as closing its window does.\n";
}

std::optional<int> parseInt(const std::string& text) {
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value < 0 || value > 1000000000) return std::nullopt;
  return static_cast<int>(value);
}

// The operator's window, from the single-instance check to the shutdown.
int runWindow(int argc, char** argv) {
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
  zz::TmainForm form;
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
  std::optional<std::string> home;
  zz::TConsoleReplay::Options replay;
  bool replayMode = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    std::optional<std::string> v;
    if (arg == "--help" || arg == "-h") {
      printHelp(std::cout);
      return 0;
    } else if (arg == "--home" && (v = value())) {
      home = *v;
    } else if (arg == "--headless" || arg == "--race") {
      std::cerr << "zedu-ziduvi: " << arg << " is an option of zedu-ziduvi, not of its window\n";
      return 2;
    } else if (arg == "--replay" && (v = value())) {
      replayMode = true;
      replay.logFile = *v;
    } else if (arg == "--min-lap" && (v = value()) && parseInt(*v)) {
      replay.minLapMs = *parseInt(*v);
    } else if (arg == "--decimals" && (v = value()) && (*v == "2" || *v == "3")) {
      replay.decimals = std::stoi(*v);
    } else if (arg == "--from" && (v = value())) {
      replay.from = *v;
    } else if (arg == "--to" && (v = value())) {
      replay.to = *v;
    } else if (arg.starts_with("-platform") || arg.starts_with("-display")) {
      ++i;  // Qt's own options; QApplication reads them
    } else {
      std::cerr << "zedu-ziduvi: bad argument '" << arg << "'\n";
      printHelp(std::cerr);
      return 2;
    }
  }
  zz::setProgramFolder(zz::resolveProgramFolder(home, argv[0]));
  // The console replay never opens a window, so it needs no display.
  if (replayMode) return zz::TConsoleReplay::run(replay, std::cout, std::cerr);
  return runWindow(argc, argv);
}
