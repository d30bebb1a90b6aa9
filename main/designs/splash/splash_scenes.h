// The designs' scenes behind the splash card and the table that picks one by design. Each
// painter draws in splash units inside the card's clip and is a function of the scene time t
// (and of the date, where a scene shows one); r is the card rectangle and (cx, cy) the logo's
// centre. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <QDate>
#include <QDateTime>
#include <QFont>
#include <QPainterPath>
#include <QPointF>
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

// `spring`: petals blowing across, a blossom branch swinging in, a sprout that turns into a
// swaying flower, a glint and two small flowers popping up.
void DrawSpringScene(Designs::Canvas& c, const QRectF& r, double t, double cx, double cy, bool light);
// `summer`: a rising sun that fades, glitter, a large flower opening round the logo, a melon
// slice rolling in, an ice cream gaining its scoops and a daisy.
void DrawSummerScene(Designs::Canvas& c, const QRectF& r, double t, double cx, double cy, bool light);
// The ice cream's scoops at time t: none before 0.7, then one more every 0.12 s, at most three.
int SummerScoops(double t);

// `orbit`: a glow, drifting stars, a meteor, twinkling crosses and the far half of the orbit.
void DrawOrbitScene(Designs::Canvas& c, const QRectF& r, double t, double cx, double cy, bool light);
// The near (front) or far half of the orbit ring with the moon and the rocket where they lie on
// it; the card draws the near half over its logo.
void DrawOrbit(Designs::Canvas& c, double t, double cx, double cy, bool front, bool light);
// A point of the tilted orbit ellipse about (cx, cy); sin θ > 0 is the near side.
QPointF OrbitPoint(double theta, double cx, double cy);
// The rocket centred on (x, y), `size` tall, nose turned clockwise from up.
void DrawRocket(Designs::Canvas& c, double x, double y, double size, double headingDegrees, double alpha);
// `night`: glows, 64 drifting, twinkling stars, a constellation drawing itself and two shooting
// stars; it never ends.
void DrawNightScene(Designs::Canvas& c, const QRectF& r, double t, double cx, double cy, bool light);
void DrawConstellation(Designs::Canvas& c, double t, double cx, double cy, uint32_t star, bool light);

// `drift`: shapes tumbling down in three layers, a second group whirling in to land in a row
// along the bottom, and an emblem hopping up with a sparkle.
void DrawDriftScene(Designs::Canvas& c, const QRectF& r, double t, double cx, double cy, bool light);
void DrawEmblem(Designs::Canvas& c, double x, double y, double size, double alpha);
// `pet`: paw prints leading to the centre, a pet's face popping up there, and a heart.
void DrawPetScene(Designs::Canvas& c, const QRectF& r, double t, double cx, double cy, bool light);
void DrawPaw(Designs::Canvas& c, double x, double y, double size, uint32_t colour, double angleDegrees);
void FillTurnedEllipse(Designs::Canvas& c, double x, double y, double rx, double ry, uint32_t colour,
                       double angleDegrees);
// The pet's face, 100 units scaled to `size`, centred on (x, y); nothing below an alpha of 3/255.
void DrawPetFace(Designs::Canvas& c, double x, double y, double size, double turnDegrees, double earDegrees,
                 double alpha);

// `ink`: a drop splashing with ripples and droplets, two rising washes, drifting lights and a
// brush circle drawn about the centre.
void DrawInkScene(Designs::Canvas& c, const QRectF& r, double t, double cx, double cy, bool light);
// One wash rising `rise` (0..1) of `height` from the bottom of r, its wavy top from the seed.
void DrawInkWash(Designs::Canvas& c, const QRectF& r, double rise, double height, int seed, uint32_t colour,
                 double alpha);
// An open curve through the points with the given tension (0.5: a soft curve).
QPainterPath CardinalSpline(const std::vector<QPointF>& points, double tension);
// The seal the card stamps over its logo for `ink`, from t = 0.9; its width at time t.
void DrawInkSeal(Designs::Canvas& c, double t, bool light);
double InkSealSize(double t);
// `neon`: a skyline in two layers with lit windows, rising sparks, a halo and a rounded-square
// neon outline drawing itself about the logo.
void DrawNeonScene(Designs::Canvas& c, const QRectF& r, double t, double cx, double cy, bool light);
// One skyline layer; its buildings and the windows that can light depend only on the seed and
// the width of r, `lit` (0..1) lights more of them.
void DrawSkyline(Designs::Canvas& c, const QRectF& r, int seed, double scale, double rise, double lit, double alpha,
                 double drop, bool light);

// `note`: ruled paper, a pencil sketching a dashed square, a star, shine strokes, an underline
// and a paper glider flying across.
void DrawNoteScene(Designs::Canvas& c, const QRectF& r, double t, double cx, double cy, bool light);
// The glider's path for u in 0..1, from below left of r to above right of it.
QPointF NoteFlightPoint(double u, const QRectF& r, double cy);
// `blueprint`: a drafting grid, a scan band, centre lines, a dashed circle and square, a
// dimension line, corner targets and a caption typed one character every 9 ms from 0.95.
void DrawBlueprintScene(Designs::Canvas& c, const QRectF& r, double t, double cx, double cy, const QString& family,
                        bool light);
int CaptionCount(double t, int length);
// A circle with a cross through it; nothing below size 0.5 or at alpha 0.01.
void DrawTargetMark(Designs::Canvas& c, double x, double y, double s, uint32_t colour, double alpha);

// `badges`: badges floating up, a big badge beating twice under a crown, a wrapped bar swinging
// in and a corner badge with a sparkle.
void DrawBadgeScene(Designs::Canvas& c, const QRectF& r, double t, double cx, double cy, bool light);
// `candy`: candies dropping in and bouncing three times, a lollipop with sparkles, a topper.
void DrawCandyScene(Designs::Canvas& c, const QRectF& r, double t, double cx, double cy, bool light);
struct CandyPose {
  double y, turn;
};
// A candy's height and turn at its own time tau after it starts falling from top − 30 to its
// floor line; it bounces three times there, then rests.
CandyPose CandyAt(double tau, double floorY, double top, double spin, int kind);
// `worldtrip`: a sky, a spinning wire globe at the right, a pin dropping onto it, a dashed route
// and an aircraft flying once round the globe.
void DrawWorldScene(Designs::Canvas& c, const QRectF& r, double t, double cx, double cy, bool light);
// The globe's centre x: right of the logo, at least 48 units inside the right edge of r.
double GlobeCentreX(const QRectF& r, double cx);

// `post`: an envelope flying up into the card, its flap folding shut, a seal popping on, a
// postmark with the date and time `now` stamped beside it, and the envelope flying off.
void DrawLetterScene(Designs::Canvas& c, const QRectF& r, double t, double cx, double cy, bool light,
                     const QDateTime& now);
// The envelope centred on (x, y); flapOpen 1 stands the flap up, 0 folds it down.
void DrawEnvelope(Designs::Canvas& c, double x, double y, double width, double tiltDegrees, double seal,
                  double flapOpen, double alpha);
// The postmark's date line.
QString PostmarkDate(const QDateTime& now);

}  // namespace Pylonar::UI::Splash
