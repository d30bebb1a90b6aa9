/*
 * Paints the adventure skin's backdrop, preview tile, connecting scene and step markers through a
 * Canvas, and builds the title emblem as a widget. The drawing functions store nothing between
 * calls: star positions come from a hash of the star's index and movement comes from the t passed
 * in. DrawConnectScene works from back to front, so its order of calls decides what covers what:
 * scene, chest, hero, burst figure, glyph. Chest and hero share one ground line, and their lowest
 * pixel row reaches one pixel below it.
 */
#include "main/play/adventure/art/adv_design_art.h"

#include <algorithm>
#include <cmath>

#include "main/designs/art/camp_skin_widgets.h"
#include "main/designs/art/style_lines.h"
#include "main/play/adventure/adv_data.h"
#include "main/play/adventure/art/adv_hero.h"
#include "main/play/adventure/art/adv_rest.h"
#include "main/play/adventure/art/adv_sprites.h"

namespace Pylonar::Play::AdvDesignArt {

namespace {
using Designs::Brush;
using Designs::Canvas;
using Designs::Pen;

// Ground is pixel row 39 of the connecting scene: Top + 39 * 3 = 132.92. DrawMini's formula gives
// the same row for a height of 167.16 (55 whole pixels, trunc(0.72 * 55) = 39), so these values
// have to change together.
constexpr double Scale = 3, Top = 15.92, Ground = 132.92;

double Frac(double v) { return v - std::floor(v); }

void Shadow(Canvas& c, const QRectF& r) {
  const Brush b = Brush::Solid(0xFF000000u, 0.32);
  c.Ellipse(r, &b);
}
}  // namespace

void DrawBackdrop(Canvas& c, QSizeF size, bool light) {
  if (light) return;
  const double w = size.width(), band = std::min(0.5 * w, size.height());
  for (int i = 0; i < 26; ++i) {
    // Frac subtracts the floor, so negative sines also land in 0..1 and no star falls left of or
    // above the window.
    const double hx = Frac(std::sin(12.9898 * i + 1.3) * 43758.5453), hy = Frac(std::sin(78.233 * i + 4.1) * 43758.5453);
    const double x = AdvSprites::RoundEven(hx * w), y = AdvSprites::RoundEven(hy * band);
    c.Fill({x, y, 2, 2}, Brush::Solid(i % 4 == 0 ? StarB : StarA, 0.35));
  }
}

int MiniScale(double width) { return std::max(static_cast<int>(std::floor(width / 46)), 1); }

void DrawMini(Canvas& c, QSizeF size, bool light) {
  const double w = size.width(), h = size.height();
  const int s = MiniScale(w);
  AdvSprites::DrawScene(c, {0, 0, w, h}, 0, light, s, 0);
  // A 184 x 100 tile has s = 4 and 25 pixel rows, so g = 18 and yg = 72; the added s below puts
  // the hero's bottom edge at 76.
  const int g = static_cast<int>(0.72f * static_cast<float>(static_cast<int>(h / s)));
  const double yg = g * s;
  AdvHero::Draw(c, AdvHero::LookOf(nullptr, 0), 0, 4 * s, yg - AdvHero::SpriteHeight(0) * s + s, s, false, false, 1, 0);
  const AdvSprites::Cell cell = AdvSprites::CellOf(MiniFigure);
  const double x = std::trunc(w / s - 6 - cell.sheet->Width) * s;
  AdvSprites::DrawSheet(c, *cell.sheet, x, yg - cell.sheet->Height * s + s, s, cell.palette);
}

void DrawConnectScene(Canvas& c, const AdvState& state, double t, bool terminal) {
  Designs::Pushed clip(c);
  QPainterPath frame;
  frame.addRoundedRect(QRectF(0, Top, 220, 167.16), 16, 16);
  clip.Clip(frame);
  AdvSprites::DrawScene(c, {0, Top, 220, 167.16}, AdvScenery::SceneZone(state), false, Scale, 0);

  const Spr& chest = AdvData::Sprites().ChestSprite();
  const double wF = chest.Width * Scale, xF = (67 - chest.Width) * Scale;
  Shadow(c, {xF, 137.42 - 0.09 * wF, wF, 0.18 * wF});
  AdvSprites::DrawSheet(c, chest, xF, Ground - chest.Height * Scale + Scale, Scale);

  const int cls = std::max(state.HeroClass, 0);
  const double body = AdvHero::BodyWidth(cls) * Scale;
  // The last stop, xF - body, is where the right side of the hero's body meets the chest.
  const AdvData::Pose pose = AdvData::AttackPose(t, 12, xF - body, 88, body, Scale);
  Shadow(c, {pose.HeroX + 6, 133.64, 42, 7.56});
  AdvHero::Draw(c, AdvHero::LookOf(&state, cls), pose.HeroFrame, pose.HeroX,
                Ground - AdvHero::SpriteHeight(cls) * Scale + Scale, Scale, false, false, 1, t);
  if (pose.FoeAlpha > 0) {
    const AdvSprites::Cell g = AdvSprites::CellOf(ChestFigure);
    // With no lift the figure's middle lies on the hero's top edge; each step of FoeLift raises it
    // by one sprite pixel, 3 units.
    const double y = Ground - (AdvHero::SpriteHeight(cls) - 1) * Scale - Scale * pose.FoeLift -
                     g.sheet->Height * Scale * 0.5;
    AdvSprites::DrawSheet(c, *g.sheet, pose.FoeX, y, Scale, g.palette, pose.FoeFlash, pose.FoeAlpha);
  }

  // The glyph is centred on the chest, 21 units above its top edge, which lies at 3 * (40 -
  // Height) + Top.
  const double xc = xF + 1.5 * chest.Width, yt = 3 * (33 - chest.Height) + Top;
  if (terminal) {
    auto [chevron, underscore] = Designs::StyleLines::PromptGlyph({xc, yt}, 12);
    Designs::StyleLines::StrokeLine(c, chevron, Glyph, 2, 1);
    Designs::StyleLines::StrokeLine(c, underscore, Glyph, 2, 1);
  } else {
    const Pen pen = Pen::Of(Glyph, 1.6);
    c.Rect({xc - 8, yt - 6, 16, 11}, 2, nullptr, &pen);
    c.Line({xc - 4, yt + 7.5}, {xc + 4, yt + 7.5}, Pen::Of(Glyph, 1.6, Pen::Cap::Round));
  }
}

// The current coin drops by one sprite pixel in odd thirds of a second: t = 0.4 gives trunc(1.2) =
// 1, t = 0.2 gives 0.
void DrawStepMark(Canvas& c, QPointF centre, int step, int current, double t) {
  const Spr& mark = AdvData::Sprites().CoinSprite();
  const double k = 1.6, w = mark.Width * k, h = mark.Height * k;
  const double left = centre.x() - w * 0.5, top = centre.y() - h * 0.5;
  if (step < current) AdvSprites::DrawSheet(c, mark, left, top, k, std::nullopt, false, 0.55);
  else if (step == current)
    AdvSprites::DrawSheet(c, mark, left, top + (static_cast<int64_t>(std::trunc(3 * t)) % 2 != 0 ? 1.6 : 0), k);
  else {
    const Pen pen = Pen::Of(Outline, 0.8, Pen::Cap::Flat, 0.5);
    c.Rect({left, top, w, h}, 0, nullptr, &pen);
  }
}

std::vector<QWidget*> TitleMarks(const AdvState& s) {
  // The lambda copies the clamped class, so it does not depend on s after the return; a later
  // class change needs new marks.
  const int cls = std::clamp(s.HeroClass, 0, 2);
  auto* emblem = new Designs::Drawn({24, 24}, [cls](Canvas& c, QRectF r) {
    AdvSprites::DrawFit(c, AdvData::Sprites().DesignSprites[static_cast<size_t>(cls)], r);
  });
  return {Designs::Drawn::Margined(emblem, {8, 0, 0, 8})};
}

}  // namespace Pylonar::Play::AdvDesignArt
