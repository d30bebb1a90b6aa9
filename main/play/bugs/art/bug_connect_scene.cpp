/*
 * Paints one frame of the scene from the time alone, from the sky forward to the signpost, so that
 * later shapes cover earlier ones. Positions are worked out in whole scene pixels, and small
 * helpers scale them to canvas units when they fill; the bug sprite is the exception and moves
 * smoothly. Nothing is carried from one frame to the next, so any time can be drawn in any order.
 */
#include "main/play/bugs/art/bug_connect_scene.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "main/base/whole_numbers.h"
#include "main/designs/art/seeded_random.h"
#include "main/play/bugs/art/bug_sprites.h"

namespace Pylonar::Play::Bugs {

namespace {

constexpr double S = BugConnectScene::PixelSize;
constexpr int R = BugConnectScene::Rows;
constexpr uint32_t Sky1 = 0xFF1B2A4Au, Sky2 = 0xFF2A3F66u, Sky3 = 0xFF3E5A84u, Hill = 0xFF2F5A3Au, Ground = 0xFF3E7A44u,
                   GrassTip = 0xFF6FBF5Au, Petal = 0xFFF6C6D8u, FlowerCentre = 0xFFF2D14Au, Star = 0xFFFFF6D8u,
                   FireflyDim = 0xFF5A6A3Au, FireflyGlow = 0xFFF4F08Au, Handle = 0xFF8A5A32u,
                   HandleLight = 0xFFC08A5Au, Hoop = 0xFFD8D0C0u, Post = 0xFF6A4A2Au, BoardTop = 0xFFC8A070u,
                   BoardFace = 0xFFA87A48u, BoardBottom = 0xFF7A5230u, SignMark = 0xFF2A1C10u;

// A plain cast of a double outside int's range is undefined in C++, so conversions go through this
// helper.
int Trunc(double v) { return Base::SaturatingInt32(v); }

void Px(Designs::Canvas& c, int x, int y, uint32_t colour, double opacity = 1) {
  c.Fill(QRectF(S * x, S * y, S, S), BugSprites::Brush(colour, opacity));
}

// Fills rows y0 up to but not including y1 as one rectangle, and nothing when the span is empty.
void Column(Designs::Canvas& c, int x, int y0, int y1, uint32_t colour) {
  if (y0 < y1) c.Fill(QRectF(S * x, S * y0, S, S * (y1 - y0)), BugSprites::Brush(colour, 1));
}

// Steps once per pixel along the longer axis, both ends included. From (0, 0) to (4, 2), n is 4
// and y runs 0, 0, 1, 1, 2. The minimum of 1 avoids a division by zero when both ends are the same
// point.
void Line(Designs::Canvas& c, int x0, int y0, int x1, int y1, uint32_t colour) {
  const int n = std::max({std::abs(x1 - x0), std::abs(y1 - y0), 1});
  for (int i = 0; i <= n; ++i) Px(c, x0 + (x1 - x0) * i / n, y0 + (y1 - y0) * i / n, colour);
}

// A number 0..n−1 from the generator.
int Next(Designs::SeededRandom& r, int n) { return Trunc(r.NextDouble() * n); }

}  // namespace

// The vertical swing runs at twice the rate of the horizontal one, which makes the crossing loops.
// One round takes 2π / 1.1, about 5.7 seconds. Times below zero work too, which the net needs
// during the first 0.55 s.
QPointF BugConnectScene::Path(double t, QPointF c) {
  return {c.x() + 42 * std::sin(1.1 * t), c.y() + 14 * std::sin(2.2 * t)};
}

void BugConnectScene::Draw(Designs::Canvas& c, double t, bool terminal) {
  // Sky.
  const uint32_t sky[3] = {Sky1, Sky2, Sky3};
  // The upper two bands reach one scene pixel into the next, so no gap shows between them; the
  // last is tall enough to run past the bottom.
  for (int j = 0; j < 3; ++j)
    c.Fill(QRectF(0, j * 0.2 * R * S, 220, j < 2 ? 0.2 * R * S + S : 199), BugSprites::Brush(sky[j], 1));
  // Hills and grass.
  for (int k = 0; k < Columns; ++k) {
    const int y1 = Trunc(5 * std::sin(k / 17.0) + 0.64 * R + 3 * std::sin(k / 7.0));
    const int y2 = Trunc(4 * std::sin(k / 11.0 + 2) + 0.75 * R);
    Column(c, k, y1, R, Hill);
    Column(c, k, y2, R, Ground);
    if (k % 3 == 0) {
      Px(c, k, y2 - 1, GrassTip);
      if (k % 6 == 0) Px(c, k, y2 - 2, GrassTip);
    }
  }
  // Flowers and stars, the same on every frame.
  Designs::SeededRandom random(7);
  for (int i = 0; i < 9; ++i) {
    const int fx = Next(random, 152) + 4;
    // Trunc(0.75 × 145) is 108 and the random part is 0 to 29, so flower centres lie in rows 112
    // to 141 and their petals stay inside the scene.
    const int fy = Trunc(0.75 * R) + Next(random, Trunc(R - 0.75 * R - 6)) + 4;
    for (auto [dx, dy] : {std::pair{0, -1}, {-1, 0}, {1, 0}, {0, 1}}) Px(c, fx + dx, fy + dy, Petal);
    Px(c, fx, fy, FlowerCentre);
  }
  for (int l = 0; l < 14; ++l) {
    const int sx = Next(random, Columns), sy = Next(random, Trunc(0.5 * R));
    Px(c, sx, sy, Star, l % 3 == 0 ? 0.45 : l % 3 == 1 ? 0.8 : 1);
  }
  // Fireflies: each dark one 0.2 s step in three.
  const int e = Trunc(5 * t);
  for (int m = 0; m < 5; ++m) {
    const bool lit = (e + m) % 3 != 0;
    // The remainder of a negative number is negative in C++; adding Columns and reducing again
    // keeps the column within 0 to 159.
    const int x = ((Trunc(9 * std::sin(2 * t + m) + 31 * m + 23) % Columns) + Columns) % Columns;
    const int y = Trunc(8 * std::sin(1.7 * m + 3 * t) + 0.6 * R);
    Px(c, x, y, lit ? FireflyGlow : FireflyDim);
    if (lit)
      for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) Px(c, x + dx, y + dy, FireflyGlow, 0.35);
  }
  // The net, 0.55 s behind the bug on its track.
  const QPointF centre(70, 0.4 * R);
  const QPointF b = Path(t, centre), n = Path(t - 0.55, centre);
  // The handle's angle in radians, about 55°, leading down to the right because y grows downwards.
  // It starts 7 pixels from the hoop's centre, at offset (4, 5), and ends at 30, at offset (17,
  // 24).
  const double theta = 0.9599310885968813;
  const int nx = Trunc(n.x() - 10), ny = Trunc(n.y() + 10);
  const int hx0 = nx + Trunc(7 * std::cos(theta)), hy0 = ny + Trunc(7 * std::sin(theta));
  const int hx1 = nx + Trunc(30 * std::cos(theta)), hy1 = ny + Trunc(30 * std::sin(theta));
  Line(c, hx0, hy0, hx1, hy1, Handle);
  Line(c, hx0 + 1, hy0, hx1 + 1, hy1, HandleLight);
  for (int a = 0; a < 360; a += 8) {
    const double r = a * M_PI / 180;
    Px(c, nx + Base::RoundHalfEvenInt32(7 * std::cos(r)), ny + Base::RoundHalfEvenInt32(5 * std::sin(r)), Hoop);
  }
  for (int m = -5; m <= 5; ++m)
    for (int h = 1; h < 10 - std::abs(m); ++h) {
      // Leaves a chequered mesh. Testing against 0 rather than 1 matters, since m + h can be
      // negative and its remainder then is −1.
      if ((m + h) % 2 != 0) continue;
      Px(c, nx + m - Trunc(0.6 * h * std::cos(theta)), ny + h + 3, 0xFFFFFFFFu, 0.6);
    }
  // The bug, its wings flapping eight times a second.
  {
    const QPointF p(S * b.x(), S * b.y());
    const double f = Trunc(8 * t) % 2 != 0 ? 0.55 : 1;
    QTransform flap;
    // The squeeze must be about the bug's own centre: the point is moved to the origin, scaled and
    // moved back. Scaling alone would also pull the bug towards the left edge.
    flap.translate(p.x(), p.y());
    flap.scale(f, 1);
    flap.translate(-p.x(), -p.y());
    Designs::Pushed pushed(c);
    pushed.Transform(flap);
    BugSprites::DrawBug(c, BugKind, QRectF(p.x() - 12 * S, p.y() - 11 * S, 24 * S, 22 * S), 1);
  }
  // The signpost and its mark.
  const int T = Trunc(0.73 * R);
  for (int row = T + 10; row <= T + 24; ++row) {
    Px(c, 139, row, Post);
    Px(c, 140, row, Post);
  }
  for (int row = T; row <= T + 12; ++row)
    for (int col = 132; col <= 150; ++col) Px(c, col, row, row == T ? BoardTop : row == T + 12 ? BoardBottom : BoardFace);
  if (terminal) {
    const int chevron[5][2] = {{136, T + 4}, {137, T + 5}, {138, T + 6}, {137, T + 7}, {136, T + 8}};
    for (const auto& pt : chevron) Px(c, pt[0], pt[1], SignMark);
    for (int col = 140; col <= 145; ++col) Px(c, col, T + 8, SignMark);
  } else {
    const int K = Trunc(0.75 * R);
    for (int col = 137; col <= 145; ++col) {
      Px(c, col, K, SignMark);
      Px(c, col, T + 8, SignMark);
    }
    for (int row = K; row <= T + 8; ++row) {
      Px(c, 137, row, SignMark);
      Px(c, 145, row, SignMark);
    }
    Px(c, 141, T + 9, SignMark);
    for (int col = 139; col <= 143; ++col) Px(c, col, T + 10, SignMark);
  }
}

}  // namespace Pylonar::Play::Bugs
