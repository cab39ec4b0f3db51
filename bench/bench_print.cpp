// The results printout of a long heat: 40 karts, 60 laps, the best of the
// day, drawn through the built-in template into a PDF (three pages).
// Target: at most 300 ms for the whole document. `--keep=FILE` and
// `--keep-ticket=FILE` keep a printout and a ticket to look at.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <sys/resource.h>

#include <cstdlib>
#include <string>

#include "print/TPrintConstructor.h"
#include "print/TSessionPrintout.h"
#include "print/TTicketPrintout.h"
#include "common/Cp1251.h"
#include "storage/TTopTodayItem.h"
#include "timing/TSession.h"

namespace {

std::string keepPath;
std::string keepTicketPath;

zz::TSessionPrintData longHeat() {
  constexpr int64_t start = 1781000000;
  zz::TSession session(nullptr, nullptr, 1000, 0, nullptr, 2, {}, zz::kNoLapLimit, zz::kNoTimeLimit,
                       12, nullptr, nullptr, [] { return start; });
  for (int32_t kart = 0; kart < 40; ++kart) {
    uint64_t at = start * 1000ULL + 1000 + kart * 150;
    session.processHit(200 + kart, at, 0);
    for (int lap = 0; lap < 60; ++lap) {
      at += 31000 + (kart * 37 + lap * 53) % 2500;
      session.processHit(200 + kart, at, 0);
    }
    session.setPilotName(kart, "Пилот " + std::to_string(kart + 1));
  }
  std::vector<zz::TTopTodayItem> best;
  for (int row = 0; row < 40; ++row) {
    zz::TTopTodayItem item;
    item.pilotName = "Пилот " + std::to_string(row + 1);
    item.kartName = row % 3 == 0 ? "Sodi RT8" : "Rotax";
    item.lapTime = 31000 + row * 23;
    item.lapTimeText = std::to_string(item.lapTime);
    best.push_back(item);
  }
  zz::TTopTodayItem record;
  record.lapTimeText = "30.55";
  best.push_back(record);
  return zz::TSessionPrintout::collect(session, 2, 1, best);
}

void BM_SessionPrintoutToPdf(benchmark::State& state) {
  const zz::TSessionPrintData data = longHeat();
  zz::TPrintConstructor printTemplate;
  const std::string path = keepPath.empty() ? "/tmp/zz_bench_print.pdf" : keepPath;
  int pages = 0;
  for (auto _ : state) pages = zz::TSessionPrintout::renderToPdf(printTemplate, data, path);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["pages"] = pages;
  state.counters["peak_rss_MiB"] = usage.ru_maxrss / 1024.0;
  if (keepPath.empty()) std::remove(path.c_str());
}
BENCHMARK(BM_SessionPrintoutToPdf)->Unit(benchmark::kMillisecond);

// A driver's ticket on an 80 mm receipt page.
void BM_TicketToPdf(benchmark::State& state) {
  zz::TTicketData ticket;
  ticket.date = "14.12.2026";
  ticket.clientName = "Петров Иван";
  ticket.sessionNumber = 27;
  ticket.kartType = "Rotax";
  ticket.addTexts = zz::TTicketPrintout::parseAddTexts(
      zz::toCp1251("40,700,9,Спасибо, что выбрали наш картинг!\n40,760,9,Тел. 8-800-000-00-00\n"));
  const std::string path = keepTicketPath.empty() ? "/tmp/zz_bench_ticket.pdf" : keepTicketPath;
  for (auto _ : state) benchmark::DoNotOptimize(zz::TTicketPrintout::renderToPdf(ticket, path));
  if (keepTicketPath.empty()) std::remove(path.c_str());
}
BENCHMARK(BM_TicketToPdf)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--keep=", 0) == 0) keepPath = arg.substr(7);
    if (arg.rfind("--keep-ticket=", 0) == 0) keepTicketPath = arg.substr(14);
  }
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication application(argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
