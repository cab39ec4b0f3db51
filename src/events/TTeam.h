#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zz {

class TEventCompetitor;

// A team of an event. Members are the event's competitors (not owned); a
// competitor is in at most one team.
struct TTeam {
  std::string name;                        // UTF-8
  int32_t resultType = 0;                  // copied from the event: 0 lap sums, 2 points
  int32_t resultLapCount = 0;              // N of result type 0
  std::vector<TEventCompetitor*> members;  // no duplicates
};

}  // namespace zz
