#pragma once

#include <cstdint>

namespace zz {

// How the next heat runs: what the operator set on the session tab (or the
// headless program read from the preferences). A plain value; the
// controller reads it at the start, at every refresh and every clock tick.
struct THeatSettings {
  bool autoFinish = false;      // "Автоматически завершать заезд"
  bool limitByLaps = false;     // "Количество кругов" rather than "Длительность заезда"
  int32_t limitMinutes = 10;
  int32_t limitLaps = 10;
  int32_t resultsMode = 0;      // 0 "Квалификация" (best lap), 1 "Гонка"
  bool autoPrint = false;       // "  Печатать после финиша"
  int32_t printCopies = 1;
  bool resetListAtStart = false;
  int32_t minLapMs = 2000;      // passings closer than this are no lap

  bool finishByLaps() const { return autoFinish && limitByLaps; }
  bool finishByTime() const { return autoFinish && !limitByLaps; }
};

}  // namespace zz
