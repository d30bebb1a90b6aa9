// The designs' scenes behind the splash card and the table that picks one by design. Each
// painter draws in splash units inside the card's clip and is a function of the scene time t
// (and of the date, where a scene shows one); r is the card rectangle and (cx, cy) the logo's
// centre. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <QDate>
#include <QFont>
#include <QRectF>

#include "main/designs/art/canvas.h"
#include "main/designs/splash/splash_card.h"

namespace Pylonar::UI::Splash {

// The built-in scene of a design; none for designs without one.
ScenePainter BuiltInScene(const std::string& design);

// `glowline`: a glow, rising motes, an underline growing under the subtitle and a sparkle.
void DrawUnderlineScene(Designs::Canvas& c, const QRectF& r, double t, double cx, double cy, bool light);
// `liquid`: a glow and a flurry of dots, tumbling flakes and soft glows.
void DrawFlurryScene(Designs::Canvas& c, const QRectF& r, double t, double cx, double cy, bool light);

// `code-rain`: a scan sweep over the logo, falling glow motes and two layers of glyph columns.
void DrawCodeRainScene(Designs::Canvas& c, const QRectF& r, double t, double cx, double cy);
// The sweep of the code-rain scene: a glow, a bar running down over the logo, a sparkle.
void DrawScanSweep(Designs::Canvas& c, double t, double cx, double cy, uint32_t colour, double fade);
// One glyph column of a rain layer, its six draws taken whether or not it is shown.
struct RainColumn {
  double speed, start;
  int length, offset;
  bool empty;
  double fadeStart;
};
// The columns of the back (front = false) or front layer across a width.
std::vector<RainColumn> RainColumns(bool front, double width);

// `metro`: a track, a station block, a car sliding in beside it and a notice card.
void DrawMetroScene(Designs::Canvas& c, const QRectF& r, double t, double cx, double cy, bool light);

// `new-year`: rockets bursting round the logo, confetti, sparkles and a greeting with the
// coming year (the next one in December).
void DrawFireworksScene(Designs::Canvas& c, const QRectF& r, double t, double cx, double cy, const QString& family,
                        bool light, const QDate& today);
int GreetingYear(const QDate& today);
// `arcade`: crosses on a scanline screen, a block grid dropping in, a coin, a blinking prompt
// and a typed title.
void DrawArcadeScene(Designs::Canvas& c, const QRectF& r, double t, double cx, double cy, const QString& family,
                     bool light);
// 3 · trunc(v / 3), saturating; not-a-number gives 0.
double SnapToGrid(double v);

// `cat`: stars, a rising crescent moon, two eyes that blink, then the cat around them flicking
// its tail, and a glint in one eye.
void DrawCatScene(Designs::Canvas& c, const QRectF& r, double t, double cx, double cy, bool light);
// `butterfly`: a glow, circling motes and sixteen butterflies spiralling in; the lead one
// settles up and to the right of the centre while the others fly off.
void DrawButterflyScene(Designs::Canvas& c, const QRectF& r, double t, double cx, double cy, bool light);

// `camp`: a spark falls and a campfire catches, with a warm glow and rising embers.
void DrawCampScene(Designs::Canvas& c, const QRectF& r, double t, double cx, double cy, bool light);
// Two crossed logs, coals and (for intensity above 0.15) a flickering flame of height up to
// 0.78 size, its base at (x, y).
void DrawCampfire(Designs::Canvas& c, double x, double y, double size, double intensity, double time, double alpha);
// `crt`: an old screen switching on: a bright line, a widening band of scanlines, dark edges.
void DrawCrtScene(Designs::Canvas& c, const QRectF& r, double t, double cx, double cy, bool light);
// `dan`: a band of seven stripes with small flowers wiping in along the top, a large flower
// opening right of the centre.
void DrawDanScene(Designs::Canvas& c, const QRectF& r, double t, double cx, double cy, bool light);
// An eight-petal flower centred on (x, y); the petals are whole at progress 0.6, the centre at 1.
void DrawDanFlower(Designs::Canvas& c, double x, double y, double size, double alpha, double progress);

// `sea`: three wave layers rising one after another, droplets, bubbles, glints and a sparkle.
struct SeaState {
  double t, fade;
  QRectF r;
};
// How far layer a (0 back, 1 middle, 2 front) has risen; overshoots 1 while it settles.
double SeaRise(int a, const SeaState& s);
// The y of layer a's surface at x.
double SeaWaveY(double x, int a, const SeaState& s);
void DrawSeaScene(Designs::Canvas& c, const QRectF& r, double t, double cx, double cy, bool light);

// `blossom`: a five-petal flower opening on the logo and 48 petals drifting in three layers.
void DrawBlossomScene(Designs::Canvas& c, const QRectF& r, double t, double cx, double cy, bool light);
// One petal of that flower pointing up from the origin, from `tip` at its end to `base`.
void DrawBlossomPetal(Designs::Canvas& c, double length, uint32_t base, uint32_t tip, double alpha);
// The drift layer (0 back, 1 middle, 2 front) of blossom petal i and of leaf i.
int PetalLayer(int i);
int LeafLayer(int i);
// `leaves`: light rays, falling leaves and motes, and a large leaf coming to rest by the logo.
void DrawLeavesScene(Designs::Canvas& c, const QRectF& r, double t, double cx, double cy, bool light);
void DrawLightRays(Designs::Canvas& c, const QRectF& r, double t, bool light);
void DrawHeroLeaf(Designs::Canvas& c, const QRectF& r, double t, double cx, double cy, uint32_t colour, double fade,
                  bool light);
// One leaf centred on the origin, tip up, `size` from the centre to the tip.
void DrawLeaf(Designs::Canvas& c, double size, uint32_t colour, double alpha);

// `ribbons`: a pulse, a ring of sparks and five wavy ribbons sweeping across like comets.
void DrawRibbonScene(Designs::Canvas& c, const QRectF& r, double t, double cx, double cy, bool light);
// `mesh`: soft drifting blobs of colour; it never ends.
void DrawBlobScene(Designs::Canvas& c, const QRectF& r, double t, bool light);
// `snow`: three layers of falling snow and a large snowflake growing from the centre.
void DrawSnowScene(Designs::Canvas& c, const QRectF& r, double t, double cx, double cy, bool light);

}  // namespace Pylonar::UI::Splash
