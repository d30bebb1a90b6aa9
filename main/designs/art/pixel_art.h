// The pixel design: the look of an old video game, with hearts for lives, a spinning coin and
// pixel stars, everything drawn as filled squares, one per sprite cell. The callers test for
// the design first and call these hooks directly (the design's row in the dispatcher's table is
// a direct one). No state beyond the constant sprites and colours. UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <QPointF>
#include <QSizeF>

class QWidget;

namespace Pylonar::Designs {

class Canvas;

class PixelArt {
 public:
  using Rows = std::vector<std::string_view>;
  // A full heart, its outline (both drawn in a 7 × 6 box), the coin (5 × 5) and the figure on
  // the paper backdrop. '.' is empty, 'y' the sprite's second colour, 'w' white, anything else
  // the main colour.
  static const Rows HeartRows, HeartOutlineRows, CoinRows, FigureRows;
  static const uint32_t HeartColor, CoinColor, CoinLight, StarColor;
  // The outline of an empty heart, the light look's heart tint, the progress bar's unlit
  // cells, its back and frame, the figure, the light look's mini dots.
  static const uint32_t OutlineColor, LightTint, UnlitColor, BarBack, BarFrame, FigureColor, MiniDot;
  static constexpr const char* LabelFamily = "DejaVu Sans Mono";
  static constexpr int Stars = 46;

  static void DrawSprite(Canvas& c, const Rows& rows, QPointF origin, double cell, uint32_t main,
                         std::optional<uint32_t> second, double opacity);
  static void DrawHeart(Canvas& c, QPointF centre, double cell, bool full, std::optional<uint32_t> tint, double opacity);
  // squeeze narrows the coin about its centre, never below 0.15 of its width.
  static void DrawCoin(Canvas& c, QPointF centre, double cell, double squeeze, double opacity);

  // Paper with a faint grid and two figures in the light look, scan lines and stars otherwise.
  static void DrawBackdrop(Canvas& c, QSizeF size, bool light);
  static void DrawMini(Canvas& c, QSizeF size, bool light);
  // In the connecting card's 220-unit space: the label with its dots, the filling bar and the
  // coin; offset is 16.5 with a terminal session, baseline 34, t the seconds since the card's art
  // was made.
  static void DrawConnectScene(Canvas& c, double offset, double baseline, double t);
  // A heart per step: an outline ahead, a pulsing heart for the current step, full when done.
  static void DrawStepMark(Canvas& c, QPointF centre, int step, int current, uint32_t pendingTint, double t);
  // The coin, then a row of two full hearts and an empty one, tinted for the look in force.
  static std::vector<QWidget*> TitleMarks();
  // The label text for t: the caption and trunc(3t) mod 4 dots.
  static QString LabelAt(double t);
  // How many bar cells are lit at t (0..11; ten cells, so 10 and 11 both show a full bar).
  static int LitAt(double t);
};

}  // namespace Pylonar::Designs
