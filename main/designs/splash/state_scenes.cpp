/*
 * Keeps the snapshot that splash scenes draw from, and paints the adventure scene.
 * SetStateSnapshot swaps in a whole new immutable object under a lock, and CurrentStateSnapshot
 * returns shared ownership, so a reader can go on drawing from the old one while a newer one is
 * set. DrawAdventureScene keeps nothing between calls: positions, pose and fades follow from t,
 * the card and the shot. It paints back to front: backdrop, strips, monster, hero, loot, twinkle.
 * The times in AdventurePose and in the scene belong together: the striking pose ends at 0.62,
 * when the monster starts to squash.
 */
#include "main/designs/splash/state_scenes.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "main/designs/splash/scene_kit.h"
#include "main/designs/splash/splash_draw.h"

namespace Pylonar::UI::Splash {

using Designs::Brush;
using Designs::Canvas;
using Designs::Pushed;

namespace {
constexpr const char* AdvTopLight = "#BFE3FF";
constexpr const char* AdvTopDark = "#161B36";
constexpr const char* AdvBottomLight = "#F6EDD2";
constexpr const char* AdvBottomDark = "#2B2340";
constexpr const char* AdvSparkleGlow = "#FFE9A8";
constexpr const char* AdvSparkle = "#FFF4B0";
constexpr double Px = 3;

std::mutex snapshotLock;
// Starts with an empty snapshot, so readers get a valid pointer before the first SetStateSnapshot.
// The holder is never deleted and so outlives threads still drawing at exit. Call it with
// snapshotLock held.
std::shared_ptr<const StateSnapshot>& Snapshot() {
  static auto* s = new std::shared_ptr<const StateSnapshot>(std::make_shared<StateSnapshot>());
  return *s;
}

int Whole(double v) { return SaturatingInt(v); }

// A pixel image with its top left at (x, y), s units a pixel, squashed to k of its height.
void DrawPixels(Canvas& c, const QImage& image, double x, double y, double s, double a, double k = 1) {
  if (a <= 0.01 || image.isNull()) return;
  Pushed faded(c);
  if (a < 1) faded.Opacity(std::min(a, 1.0));
  c.Image(image, QRectF(0, 0, image.width(), image.height()),
          QRectF(Whole(x), Whole(y), Whole(image.width() * s), Whole(image.height() * s * k)));
}

void DrawHero(Canvas& c, const AdventureShot& shot, int pose, double x, double y, double s, double a) {
  if (a <= 0.01) return;
  const QImage& image = shot.hero[static_cast<size_t>(std::clamp(pose, 0, AdventureShot::Poses - 1))];
  if (image.isNull()) return;
  const int ix = Whole(x), iy = Whole(y);
  Pushed faded(c);
  if (a < 1) faded.Opacity(std::min(a, 1.0));
  // The cape goes first so that the hero covers it. Cells and image share the origin (ix, iy),
  // which keeps them aligned as the hero moves.
  if (shot.caped) {
    const Brush main = Brush::Solid(shot.capeColour), edge = Brush::Solid(shot.capeEdge);
    for (const PixelCell& cell : shot.cape[static_cast<size_t>(std::clamp(pose, 0, AdventureShot::Poses - 1))])
      c.Fill(QRectF(cell.x * s + ix, cell.y * s + iy, s, s), cell.edge ? edge : main);
  }
  c.Image(image, QRectF(0, 0, image.width(), image.height()),
          QRectF(ix, iy, Whole(image.width() * s), Whole(image.height() * s)));
}
}  // namespace

void SetStateSnapshot(StateSnapshot snapshot) {
  // Built before locking, so the lock covers just the pointer's replacement.
  auto next = std::make_shared<const StateSnapshot>(std::move(snapshot));
  std::lock_guard lock(snapshotLock);
  Snapshot() = std::move(next);
}

std::shared_ptr<const StateSnapshot> CurrentStateSnapshot() {
  std::lock_guard lock(snapshotLock);
  return Snapshot();
}

// The extra column covers the remainder of the division: a 301 wide card gets 101 columns, 303
// units.
int StripWidth(double w) { return Whole(w / 3) + 1; }

QImage Flashed(const QImage& image) {
  // ARGB32 lets each row be read as QRgb with colours not multiplied by alpha. A channel of 100
  // becomes 253; from 102 up it is capped at 255.
  QImage out = image.convertToFormat(QImage::Format_ARGB32);
  const int lift = 153;  // 0.6 of full
  for (int y = 0; y < out.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < out.width(); ++x) {
      const QRgb p = row[x];
      row[x] = qRgba(std::min(255, qRed(p) + lift), std::min(255, qGreen(p) + lift), std::min(255, qBlue(p) + lift),
                     qAlpha(p));
    }
  }
  return out;
}

int AdventurePose(double t) {
  // Fourteen steps a second through poses 1 to 4: at t = 0.3, 4.2 gives step 4, which wraps to
  // pose 1.
  if (t < 0.55) return (Whole(14 * t) % 4) + 1;
  if (t < 0.62) return 5;
  if (t < 0.8) return 6;
  return 0;
}

int PoseBob(int pose) { return pose == 2 || pose == 4 ? -1 : 0; }

void DrawAdventureScene(Canvas& c, const QRectF& r, double t, double cx, double cy, bool light,
                        const AdventureShot& shot) {
  const double e = 1 - SmoothStep(t, 1.3, 1.55);
  if (e <= 0) return;
  FillBackdrop(c, r, light ? AdvTopLight : AdvTopDark, light ? AdvBottomLight : AdvBottomDark, 0.94 * e);
  const double gy = cy + 30;
  const int sw = StripWidth(r.width()), sh = StripHeight;
  const double m = e * SmoothStep(t, 0, 0.15), walk = SmoothStep(t, 0.1, 0.55);

  {
    Pushed band(c);
    band.Opacity(std::clamp(m, 0.0, 1.0));
    const QRectF target(Whole(r.x()), Whole(gy - 78), sw * Px, sh * Px);
    const QImage& sky = shot.sky[light ? 1 : 0];
    const QImage& ground = shot.ground[light ? 1 : 0];
    if (!sky.isNull()) c.Image(sky, QRectF(0, 0, sw, sh), target);
    if (!ground.isNull()) c.Image(ground, QRectF((Whole(walk * 30)) % StripPeriod, 0, sw, sh), target);
  }

  const int mw = shot.monster.width(), mh = shot.monster.height();
  const double mx = r.x() + r.width() - Px * mw - 22, top = gy - Px * mh + 3;
  if (t < 0.72) {
    // Shrinks to three quarters of the height with the feet fixed: a monster 60 units tall ends 45
    // tall, drawn 15 lower.
    const double k = SmoothStep(t, 0.62, 0.72);
    const double v = k > 0 ? 1 - 0.25 * k : 1;
    const bool flash = t >= 0.64 && t <= 0.7;
    DrawPixels(c, flash ? shot.monsterFlash : shot.monster, mx, top + Px * mh - Px * mh * v, Px, m, v);
  }

  const double bw = Px * shot.heroBody;
  // Starts with the body just outside the left edge and ends with its right side 3 units, one
  // sprite pixel, short of the monster.
  const double hx = (r.x() - bw) + walk * (mx - 3 - r.x());
  const int pose = AdventurePose(t);
  const int heroHeight = shot.hero[static_cast<size_t>(pose)].height();
  const double hy = gy - Px * heroHeight + 3 + Px * PoseBob(pose);
  DrawHero(c, shot, pose, hx, hy, Px, m);

  if (t >= 0.72 && t < 1.1 && !shot.loot.isNull()) {
    const QPointF p0(mx + 1.5 * mw, top + mh), p2(cx, cy);
    for (int i = 0; i < 3; ++i) {
      // Each piece starts 0.05 after the one before; the last lands at 1.10, when the enclosing
      // window closes.
      const double q = SmoothStep(t, 0.72 + 0.05 * i, 1.02 + 0.04 * i);
      if (q <= 0 || q >= 1) continue;
      const double s = std::max(1.0, Px * (1 - 0.4 * q));
      const QPointF p1(p0.x() + Px * (12 * i - 12), p0.y() - 78);
      const QPointF p = (1 - q) * (1 - q) * p0 + 2 * (1 - q) * q * p1 + q * q * p2;
      DrawPixels(c, shot.loot, p.x() - 0.5 * shot.loot.width() * s, p.y() - 0.5 * shot.loot.height() * s, s, e);
    }
  }

  const double a = SmoothStep(t, 0.95, 1.15) * (1 - SmoothStep(t, 1.2, 1.5));
  if (a > 0) {
    SoftGlow(c, cx, cy, 80, ParseColor(AdvSparkleGlow), Whole(150 * a));
    const double p = a * (0.5 * std::sin(40 * t) + 0.5);
    const uint32_t sparkle = ParseColor(AdvSparkle);
    const double x = cx + 26, y = cy - 28;
    c.Fill(QRectF(x, y, 3, 3), Brush::Solid(WithAlpha(sparkle, p)));
    const Brush side = Brush::Solid(WithAlpha(sparkle, 0.7 * p));
    for (const QPointF d : {QPointF(-3, 0), QPointF(3, 0), QPointF(0, -3), QPointF(0, 3)})
      c.Fill(QRectF(x + d.x(), y + d.y(), 3, 3), side);
  }
}

}  // namespace Pylonar::UI::Splash
