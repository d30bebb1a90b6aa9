// The test's own X client on a private Xvfb screen: paints the root window and reads where the
// pointer is (kept apart from the tests because of the X headers' macros).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace Pylonar::Web::ScreenTests {

// Fills the left half of the root window with `left` and the right half with `right`
// (0xRRGGBB); false when the display does not open.
bool PaintHalves(const std::string& display, uint32_t left, uint32_t right);
// Paints `count` squares of `side` pixels in colours and places drawn from `seed` (the same seed,
// the same picture); false when the display does not open.
bool PaintSquares(const std::string& display, uint32_t seed, int count, int side);
// The pointer's position on the root window.
std::optional<std::pair<int, int>> PointerAt(const std::string& display);
// Whether a shown top-level window of the process `pid` (its _NET_WM_PID) covers the point.
bool ProgramWindowAt(const std::string& display, int pid, int x, int y);

}  // namespace Pylonar::Web::ScreenTests
