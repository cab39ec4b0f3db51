#include "timing/THitOutcome.h"

namespace zz {

const char* hitOutcomeText(THitOutcome outcome) {
  switch (outcome) {
    case THitOutcome::kTimed: return "засчитан";
    case THitOutcome::kBetweenHeats: return "вне заезда";
    case THitOutcome::kDuplicate: return "дубликат";
    case THitOutcome::kUnderMinimumLap: return "меньше минимального круга";
    case THitOutcome::kAfterFinish: return "после финиша";
    case THitOutcome::kBeforeStart: return "до старта заезда";
    case THitOutcome::kTooOld: return "устаревший";
    case THitOutcome::kOtherLoop: return "другая петля";
    case THitOutcome::kImplausible: return "неверное время";
    case THitOutcome::kNotTimed: return "не проезд карта";
  }
  return "";
}

}  // namespace zz
