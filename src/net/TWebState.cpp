#include "net/TWebState.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "timing/TStandingsRow.h"

namespace zz {
namespace {

using nlohmann::json;

json bestLapJson(const TWebState::BestLap& lap, bool withDate) {
  json item = {{"place", lap.place}, {"kart", lap.kart}, {"pilot", lap.pilot}, {"lapTime", lap.lapTime}};
  if (withDate) item["date"] = lap.date;
  return item;
}

}  // namespace

const char* TWebState::phaseCaption(Phase phase) {
  switch (phase) {
    case Phase::kRunning: return "Заезд идёт";
    case Phase::kPaused: return "Пауза";
    case Phase::kFinishing: return "Финиш: ждём карты";
    case Phase::kFinished: return "Заезд завершён";
    case Phase::kNoHeat: break;
  }
  return "Нет заезда";
}

const char* TWebState::phaseName(Phase phase) {
  switch (phase) {
    case Phase::kRunning: return "running";
    case Phase::kPaused: return "paused";
    case Phase::kFinishing: return "finishing";
    case Phase::kFinished: return "finished";
    case Phase::kNoHeat: break;
  }
  return "none";
}

std::string TWebState::clockText() const {
  int64_t value = elapsedSeconds < 0 ? 0 : elapsedSeconds;
  const bool toGo = timeLimitSeconds.has_value();
  if (toGo) value = std::max<int64_t>(0, static_cast<int64_t>(*timeLimitSeconds) - value);
  char text[40];
  std::snprintf(text, sizeof text, "%s%02u:%02u:%02u", toGo ? "-" : "",
                static_cast<unsigned>(value / 3600), static_cast<unsigned>(value / 60 % 60),
                static_cast<unsigned>(value % 60));
  return text;
}

std::string TWebState::toJson() const {
  const std::array<std::string, TStandingsRow::kColumnCount> titles = TStandingsRow::titles();
  json captions = {{"place", titles[TStandingsRow::kPlace]},     {"kart", titles[TStandingsRow::kNumber]},
                   {"pilot", titles[TStandingsRow::kPilot]},     {"laps", titles[TStandingsRow::kLaps]},
                   {"lastLap", titles[TStandingsRow::kLastLap]}, {"bestLap", titles[TStandingsRow::kBestLap]},
                   {"gap", titles[TStandingsRow::kGap]}};
  json rows = json::array();
  for (const Row& row : standings) {
    rows.push_back({{"place", row.place},
                    {"kartNumber", row.kartNumber},
                    {"kart", row.kart},
                    {"pilot", row.pilot},
                    {"laps", row.laps},
                    {"lastLap", row.lastLap},
                    {"bestLap", row.bestLap},
                    {"gap", row.gap},
                    {"heatBest", row.heatBest},
                    {"finished", row.finished},
                    {"transponder", row.transponderId}});
  }
  json best = json::array();
  for (const BestLap& lap : bestOfDay) best.push_back(bestLapJson(lap, false));

  json doc = {{"sequence", sequence},
              {"heat", heatNumber},
              {"state", phaseName(phase)},
              {"stateText", phaseCaption(phase)},
              {"clock", clockText()},
              {"elapsedSeconds", elapsedSeconds},
              {"timeLimitSeconds", timeLimitSeconds ? json(*timeLimitSeconds) : json(nullptr)},
              {"lapsToGo", lapsToGo ? json(*lapsToGo) : json(nullptr)},
              {"resultsMode", resultsMode == 1 ? "race" : "qualification"},
              {"passings", passings},
              {"passed", passedTransponder ? json(*passedTransponder) : json(nullptr)},
              {"captions", std::move(captions)},
              {"standings", std::move(rows)},
              {"bestOfDay", std::move(best)},
              {"record", record ? bestLapJson(*record, true) : json(nullptr)}};
  // A name typed on the window may hold bytes that are no UTF-8 (a cp1251
  // text pasted in): replaced, never a failed page.
  return doc.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace zz
