/*
 * Paints the pixel design from small text sprites. The hearts, the coin and the backdrop's figures
 * all go through DrawSprite, which fills one square per character; the scene, step marks and title
 * marks are put together from those. Animation is worked out afresh from the seconds passed in,
 * and the star field from a fixed seed, so equal arguments give the same picture. Transforms are
 * made inside a Pushed scope, which keeps them from reaching later drawing.
 */
#include "main/designs/art/pixel_art.h"

#include <algorithm>
#include <cmath>

#include <QFont>

#include "main/base/lang.h"
#include "main/base/whole_numbers.h"
#include "main/designs/art/bug_pixel.h"
#include "main/designs/art/camp_skin_widgets.h"
#include "main/designs/art/canvas.h"
#include "main/designs/art/seeded_random.h"
#include "main/kit/look.h"
#include "main/kit/ui.h"

namespace Pylonar::Designs {

using BugPixel::ParseColor;

// DrawHeart centres hearts by 3.5 and 3 cells, so both heart sprites must stay 7 wide and 6 high.
// They share one silhouette, so an empty heart covers the same area as a full one.
const PixelArt::Rows PixelArt::HeartRows = {
    ".##.##.",
    "#######",
    "#######",
    ".#####.",
    "..###..",
    "...#...",
};
const PixelArt::Rows PixelArt::HeartOutlineRows = {
    ".##.##.",
    "#..#..#",
    "#.....#",
    ".#...#.",
    "..#.#..",
    "...#...",
};
// Must stay 5 × 5, because DrawCoin centres it by 2.5 cells each way.
const PixelArt::Rows PixelArt::CoinRows = {
    ".###.",
    "#yy##",
    "#y###",
    "####y",
    ".###.",
};
const PixelArt::Rows PixelArt::FigureRows = {
    "..#.....#..",
    "...#####...",
    "..##.#.##..",
    ".#########.",
};

const uint32_t PixelArt::HeartColor = ParseColor("#E8384F");
const uint32_t PixelArt::CoinColor = ParseColor("#FFC83D");
const uint32_t PixelArt::CoinLight = ParseColor("#FFF1A8");
const uint32_t PixelArt::StarColor = ParseColor("#7FD8FF");
const uint32_t PixelArt::OutlineColor = ParseColor("#8A90AA");
const uint32_t PixelArt::LightTint = ParseColor("#6B7088");
const uint32_t PixelArt::UnlitColor = ParseColor("#3A3A58");
const uint32_t PixelArt::BarBack = ParseColor("#181828");
const uint32_t PixelArt::BarFrame = ParseColor("#F4F4FF");
const uint32_t PixelArt::FigureColor = ParseColor("#B9C6E8");
const uint32_t PixelArt::MiniDot = ParseColor("#D08A1E");

namespace {
constexpr uint32_t White = 0xFFFFFFFFu;

int Even(double v) { return Base::RoundHalfEvenInt32(v); }
int Below(SeededRandom& r, int n) { return Base::SaturatingInt32(std::floor(r.NextDouble() * n)); }
}  // namespace

void PixelArt::DrawSprite(Canvas& c, const Rows& rows, QPointF origin, double cell, uint32_t main,
                          std::optional<uint32_t> second, double opacity) {
  // Without a second colour, 'y' cells take the main one.
  const Brush m = Brush::Solid(main, opacity), s = Brush::Solid(second.value_or(main), opacity),
              w = Brush::Solid(White, opacity);
  for (size_t i = 0; i < rows.size(); ++i)
    for (size_t j = 0; j < rows[i].size(); ++j) {
      const char ch = rows[i][j];
      if (ch == '.') continue;
      const Brush& b = ch == 'y' ? s : ch == 'w' ? w : m;
      // Each square is 0.4 larger than its cell and overlaps the next, which covers seams between
      // neighbours. A sprite therefore reaches 0.4 past its nominal right and bottom edges.
      c.Fill(QRectF(origin.x() + double(j) * cell, origin.y() + double(i) * cell, cell + 0.4, cell + 0.4), b);
    }
}

void PixelArt::DrawHeart(Canvas& c, QPointF centre, double cell, bool full, std::optional<uint32_t> tint,
                         double opacity) {
  // Half of the 7 × 6 sprite, so the heart is centred on the point given. The tint is used only
  // for the outline; a full heart keeps its own red.
  const QPointF tl(centre.x() - 3.5 * cell, centre.y() - 3 * cell);
  if (!full) return DrawSprite(c, HeartOutlineRows, tl, cell, tint.value_or(OutlineColor), std::nullopt, opacity);
  DrawSprite(c, HeartRows, tl, cell, HeartColor, std::nullopt, opacity);
  // The shine lies on the second cell of the second row and has to come after the sprite, or the
  // sprite would cover it.
  c.Fill(QRectF(tl.x() + cell, tl.y() + cell, cell, cell), Brush::Solid(White, 0.9 * opacity));
}

void PixelArt::DrawCoin(Canvas& c, QPointF centre, double cell, double squeeze, double opacity) {
  const double s = std::max(0.15, squeeze);
  Pushed pushed(c);
  // Qt applies the leftmost transform first: the centre moves to the origin, the width is scaled,
  // and the centre moves back. Without the two moves the coin would slide sideways as it narrows.
  pushed.Transform(QTransform::fromTranslate(-centre.x(), -centre.y()) * QTransform::fromScale(s, 1) *
                   QTransform::fromTranslate(centre.x(), centre.y()));
  DrawSprite(c, CoinRows, centre - QPointF(2.5 * cell, 2.5 * cell), cell, CoinColor, CoinLight, opacity);
}

void PixelArt::DrawBackdrop(Canvas& c, QSizeF size, bool light) {
  const double w = size.width(), h = size.height();
  if (light) {
    const Brush grid = Brush::Solid(UI::Tone::Resolve(UI::Ui::TextTone), 0.035);
    for (double x = 0; x < w; x += 12) c.Fill(QRectF(x, 0, 1, h), grid);
    for (double y = 0; y < h; y += 12) c.Fill(QRectF(0, y, w, 1), grid);
    DrawSprite(c, FigureRows, {24, h - 120}, 6, FigureColor, std::nullopt, 1);
    // The second figure stands 200 in from the right but never left of x = 80: a width of 250
    // gives 80, and 1000 gives 800.
    DrawSprite(c, FigureRows, {std::max(80.0, w - 200), h - 190}, 4, FigureColor, std::nullopt, 1);
    return;
  }
  const Brush scan = Brush::Solid(White, 0.025);
  for (double y = 0; y < h; y += 3) c.Fill(QRectF(0, y, w, 1), scan);
  // Seeded afresh on every paint, so the stars do not jump when the window repaints. Each star
  // takes five draws in a fixed order (x, y, size, colour, opacity); adding, removing or
  // reordering one changes the whole field.
  SeededRandom r(8);
  const uint32_t colours[3] = {White, CoinColor, StarColor};
  for (int i = 0; i < Stars; ++i) {
    const double x = r.NextDouble() * w, y = r.NextDouble() * h;
    const bool big = Below(r, 2) != 0;
    const uint32_t colour = colours[Below(r, 3)];
    // Gives 0.3 up to 0.8, so no star vanishes or is fully solid.
    const double opacity = std::clamp(r.NextDouble() * 0.5 + 0.3, 0.0, 1.0);
    const double side = big ? 3 : 2;
    c.Fill(QRectF(Even(x), Even(y), side, side), Brush::Solid(colour, opacity));
  }
}

void PixelArt::DrawMini(Canvas& c, QSizeF size, bool light) {
  const double w = size.width(), h = size.height();
  const Brush dot = Brush::Solid(light ? MiniDot : CoinColor, 0.8);
  // Each pair is a fraction of the width and a distance up from the bottom edge, so the dots
  // spread with the width but keep their height above the base.
  for (auto [fx, dy] : {std::pair{0.36, 9.0}, {0.44, 20.0}, {0.64, 17.0}})
    c.Fill(QRectF(Even(w * fx), Even(h - dy), 2, 2), dot);
  DrawHeart(c, {w * 0.53, h - 11}, 1.6, true, std::nullopt, 1);
}

QString PixelArt::LabelAt(double t) {
  // The second remainder keeps the count in 0..3 for a negative t as well: -1 becomes 3. At t =
  // 1.34, 3t = 4.02 gives 4 and so no dots.
  const int n = ((Base::SaturatingInt32(3 * t) % 4) + 4) % 4;
  return QString::fromStdString(Base::Lang::Tr("연결 중")) + QString(n, QChar('.'));
}

// Twelve quarter-second steps make a 3 s round: at 1.6 s, 6.4 gives 6 cells, and from 2.5 s the
// bar stays full until it restarts.
int PixelArt::LitAt(double t) { return ((Base::SaturatingInt32(4 * t) % 12) + 12) % 12; }

void PixelArt::DrawConnectScene(Canvas& c, double offset, double baseline, double t) {
  const double b = baseline + offset;
  QFont font(LabelFamily);
  font.setPixelSize(10);
  font.setWeight(QFont::Bold);
  const QString label = LabelAt(t);
  // The canvas places text by its centre; the label keeps its top left corner.
  const QRectF box = PainterCanvas::BoxOf(label, font, {0, 0});
  c.Text(label, font, QPointF(14, b - 30) + QPointF(box.width() / 2, box.height() / 2), CoinColor);

  const Brush back = Brush::Solid(BarBack, 0.9);
  const Pen frame = Pen::Of(BarFrame, 2);
  // The back spans x 11 to 165. The cells start at 14 and the last ends at 14 + 135 + 13 = 162,
  // which leaves 3 units on each side, the same as above and below. Back and frame go first so
  // that the cells lie on top.
  c.Rect(QRectF(11, b - 19, 154, 18), 0, &back, &frame);
  const int lit = LitAt(t);
  for (int i = 0; i < 10; ++i)
    c.Fill(QRectF(14 + 15 * i, b - 16, 13, 12), Brush::Solid(i < lit ? CoinColor : UnlitColor));
  // The width follows |cos 3t|, so the coin is face on at t = 0 and again every π/3 s, about 1.05
  // s.
  DrawCoin(c, {198, b - 12}, 3.4, std::abs(std::cos(3 * t)), 1);
}

void PixelArt::DrawStepMark(Canvas& c, QPointF centre, int step, int current, uint32_t pendingTint, double t) {
  if (current < step) return DrawHeart(c, centre, 2, false, pendingTint, 1);
  if (current > step) return DrawHeart(c, centre, 2, true, std::nullopt, 1);
  // Swells from 1 to 1.15 and back every π/4 s, about 0.79 s. The scaling is about the step's
  // centre, so the heart does not drift.
  const double s = 1 + 0.15 * std::abs(std::sin(4 * t));
  Pushed pushed(c);
  pushed.Transform(QTransform::fromTranslate(-centre.x(), -centre.y()) * QTransform::fromScale(s, s) *
                   QTransform::fromTranslate(centre.x(), centre.y()));
  DrawHeart(c, centre, 2, true, std::nullopt, 1);
}

// The caller owns the returned widgets. The heart tint is copied into the paint function here, so
// marks already made keep the colour of the look they were made under.
std::vector<QWidget*> PixelArt::TitleMarks() {
  const bool light = UI::Look::Current()->IsLight();
  static const Drawn::Paint coin = [](Canvas& c, QRectF r) { DrawCoin(c, r.center(), 4, 1, 1); };
  auto* coinMark = new Drawn(QSize(20, 20), coin);
  coinMark->setObjectName("pixelCoin");
  const uint32_t tint = light ? LightTint : OutlineColor;
  // Hearts of cell 3 are 21 wide and stand 25 apart, so the row runs from 0.5 to 71.5 and just
  // fits the 72 × 18 widget.
  auto* hearts = new Drawn(QSize(72, 18), [tint](Canvas& c, QRectF r) {
    const double y = r.height() / 2;
    DrawHeart(c, {11, y}, 3, true, std::nullopt, 1);
    DrawHeart(c, {36, y}, 3, true, std::nullopt, 1);
    DrawHeart(c, {61, y}, 3, false, tint, 1);
  });
  hearts->setObjectName("pixelHearts");
  return {Drawn::Margined(coinMark, QMargins(6, 0, 0, 7), Qt::AlignBottom),
          Drawn::Margined(hearts, QMargins(12, 0, 0, 8), Qt::AlignBottom)};
}

}  // namespace Pylonar::Designs
