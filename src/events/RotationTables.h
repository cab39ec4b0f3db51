#pragma once

#include <cstdint>
#include <vector>

namespace zz {

// The fixed rotation grids: entry [run][slot] is the place (1-based) that
// drives the slot's kart in that run. Each place drives equally often.
using TRotationTable = std::vector<std::vector<int32_t>>;

const TRotationTable& rotationTable13x4();
const TRotationTable& rotationTable16x4();
const TRotationTable& rotationTable16x6();
const TRotationTable& rotationTable11x5();
const TRotationTable& rotationTable21x5();
const TRotationTable& rotationTable16x4Raf();

}  // namespace zz
