// Shapes the splash's scenes build from path-data texts: the path parser, the crescent moon
// and the butterfly. Pure functions of their arguments; any thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include <QPainterPath>

#include "main/designs/art/canvas.h"

namespace Pylonar::UI::Splash {

// Reads absolute path data: M (further pairs count as L), L, C, Q (turned into a cubic) and Z,
// which closes the figure and returns to its start. Other letters and their numbers are
// skipped, and so is a command left short of numbers; a text with nothing readable gives an
// empty path. Fill rule odd-even.
QPainterPath PathFromData(std::string_view data);

// What remains of the circle (x, y, r) once the circle of radius 0.92 r about
// (x + 0.42 r, y − 0.22 r) is cut away: a crescent open to the upper right.
QPainterPath Crescent(double x, double y, double r);

// A butterfly in a 100-unit box with its body centre (50, 42) placed on (x, y), `size` wide,
// turned clockwise by `turn` degrees; `flap` (0.08..1) closes the wings towards the body.
// `palette` holds two or three colours (ARGB): the wings run from the first to the last, through
// the second with three. Nothing at alpha ≤ 0.01 or without colours.
void DrawButterfly(Designs::Canvas& c, double x, double y, double size, const std::vector<uint32_t>& palette,
                   double flap, double turn, double alpha);

}  // namespace Pylonar::UI::Splash
