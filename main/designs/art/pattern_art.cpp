/*
 * Draws the faint grid and builds the spiral's points: first the curve from the rim inward, then
 * the walls between each whorl and the next one in. Both passes feed one filter that drops cells
 * already taken. The finished list goes into a one-entry cache, and shared ownership keeps a
 * caller's list alive after another radius replaces it.
 */
#include "main/designs/art/pattern_art.h"

#include <cmath>
#include <limits>
#include <set>
#include <utility>

namespace Pylonar::Designs {

namespace {
constexpr double Pi = 3.14159265358979323846;

// Floors, so -0.5 becomes -1, and clamps before the cast because converting an out-of-range double
// to int is undefined. NaN gives 0.
int Whole(double v) {
  if (std::isnan(v)) return 0;
  double f = std::floor(v);
  if (f >= double(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  if (f <= double(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  return int(f);
}

struct SpiralCache {
  int radius = 0;
  std::shared_ptr<const std::vector<QPoint>> points;
};
SpiralCache& Cache() {
  static SpiralCache cache;
  return cache;
}
}  // namespace

void PatternArt::DrawGrid(Canvas& c, QSizeF size, bool light) {
  double w = size.width(), h = size.height();
  Brush b = Brush::Solid(GridColour(light), 0.05);
  if (w > 0)
    for (double x = 0; x < w; x += 24) c.Fill({x, 0, 1, h}, b);
  if (h > 0)
    for (double y = 0; y < h; y += 24) c.Fill({0, y, w, 1}, b);
}

std::shared_ptr<const std::vector<QPoint>> PatternArt::SpiralPoints(int R) {
  auto& cache = Cache();
  if (cache.points && cache.radius == R) return cache.points;
  // Each full turn multiplies the radius by 0.05^0.2, about 0.55, so five turns bring it to a
  // twentieth.
  const double k = std::log(std::pow(0.05, 0.2)) / (2 * Pi);
  auto list = std::make_shared<std::vector<QPoint>>();
  std::set<std::pair<int, int>> seen;
  auto add = [&](double x, double y) {
    QPoint p(Whole(x), Whole(y));
    if (seen.insert({p.x(), p.y()}).second) list->push_back(p);
  };
  for (double theta = 0;;) {
    double r = R * std::exp(k * theta);
    // An R of 0 or less stops both loops at once and leaves the list empty.
    if (r <= R / 30.0) break;
    add(r * std::cos(theta), r * std::sin(theta));
    // About half a unit of arc per step, so the angle grows faster as the radius shrinks.
    theta += 0.5 / r;
  }
  for (double phi = 0;;) {
    double m = R * std::exp(k * (phi + 2 * Pi));
    if (m <= R / 24.0) break;
    double l = std::exp(k * phi), o = l * R - m;
    // At least 3 points, which keeps the divisor n - 1 above zero. s then runs from 0.12 to 0.88
    // of the gap, so a wall stops short of both whorls.
    int n = std::max(3, int(o));
    for (int i = 0; i < n; ++i) {
      double s = 0.12 + 0.76 * i / (n - 1), a = phi + 0.12 * s, rho = m + o * s;
      add(rho * std::cos(a), rho * std::sin(a));
    }
    phi += (0.4 * l + 0.6) * 2 * Pi / 30;
  }
  cache.radius = R;
  cache.points = std::move(list);
  return cache.points;
}

}  // namespace Pylonar::Designs
