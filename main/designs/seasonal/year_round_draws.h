// Whole numbers from one draw of the seeded generator, as the seasonal layouts take them.
#pragma once

#include <algorithm>

#include "main/designs/art/seeded_random.h"

namespace Pylonar::Designs::SeasonDraws {

// In [0, n), for n of at least 1.
inline int Below(SeededRandom& g, int n) { return std::min(n - 1, int(g.NextDouble() * n)); }
// In [a, b), for b above a.
inline int Within(SeededRandom& g, int a, int b) { return a + Below(g, b - a); }

}  // namespace Pylonar::Designs::SeasonDraws
