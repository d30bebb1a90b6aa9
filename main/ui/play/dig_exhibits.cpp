/*
 * Paints the museum's widgets in fractions of their own size, so the drawings scale with the room
 * a layout gives them. The alphas of the lights are worked out in two plain functions apart from
 * the painting, and the widgets turn the results into warm radial gradients. The plinth and the
 * glass case draw their fossil through one helper, which picks either pieces in colour or a
 * silhouette. Only the plinth changes by itself: while it is shown, a timer repaints it and each
 * paint reads the clock.
 */
#include "main/ui/play/dig_exhibits.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QTimer>

#include "main/designs/art/canvas.h"
#include "main/play/dig/art/dig_sprites.h"
#include "platform/clock.h"

namespace Pylonar::UI {

using Designs::Brush;
using Designs::Pen;
using Play::Fossils::DigEntry;
using Play::Fossils::DigKind;
using Play::Fossils::DigSprites;

namespace {

constexpr uint32_t ClearWhite = 0x00FFFFFFu;
constexpr uint32_t EraGlow = 0x55FFD98Au, Pedestal = 0xFF5E4E42u, PedestalTop = 0xFF7D6A5Au, Rod = 0xFF9A8A78u,
                   Dashed = 0xFF8A7A68u;
constexpr uint32_t Cabinet = 0xFF33291Fu, FloorShadow = 0x55000000u, CaseBase = 0xFF55412Fu;

// A warm light of the given alpha.
uint32_t Warm(int alpha) { return uint32_t(alpha & 0xFF) << 24 | 0x00FFD9A0u; }

QPainterPath Box(const QRectF& r) {
  QPainterPath p;
  p.addRect(r);
  return p;
}

// The fossil into its rectangle: found pieces in colour over the missing colour (whole for a
// bonus kind), or a silhouette of a fossil not found yet.
void DrawFossil(Designs::Canvas& c, const DigKind& kind, const std::optional<DigEntry>& entry, bool bonus,
                const QRectF& r, uint32_t missing, uint32_t silhouette) {
  if (entry) {
    // A bonus kind passes no mask, so it shows whole even when its entry lacks pieces.
    DigSprites::Draw(c, kind.Id, r, bonus ? std::nullopt : std::optional<int>(entry->Mask), 1, std::nullopt, missing);
  } else {
    DigSprites::Draw(c, kind.Id, r, std::nullopt, 1, silhouette);
  }
}

}  // namespace

uint32_t DigExhibits::RarityTint(int rarity) {
  switch (rarity) {
    case 0: return 0xFFA89A88u;
    case 1: return 0xFF6FA8DCu;
    case 2: return 0xFFB08AE8u;
    default: return 0xFFE0A526u;
  }
}

// Time is folded into a triangle wave: 0 at the start, 1 after 6 s and 0 again at 12 s. At 3000 ms
// the wave is 0.5 and the strength 0.865, and 0.865 * 107.1 = 92.6 is cut to 92.
int DigExhibits::PlinthLightAlpha(bool hasEntry, int64_t sinceStartMs) {
  // The second remainder lifts a negative time into the range: -1000 becomes 11000.
  const double t = double(((sinceStartMs % 12000) + 12000) % 12000);
  const double u = t / 6000;
  const double tri = u <= 1 ? u : 2 - u;
  const double strength = hasEntry ? 0.85 + 0.03 * tri : 0.25;
  return static_cast<int>(strength * 107.1) % 256;
}

// 127.5 is cut to 127 and 0.3 * 127.5 = 38.25 to 38. Bonus plays no part, so a bonus kind with
// pieces missing keeps the faint glow.
int DigExhibits::CaseGlowAlpha(const DigKind& kind, const std::optional<DigEntry>& entry) {
  if (!entry) return 0;
  const double glow = entry->Count() >= kind.Pieces ? 1.0 : 0.3;
  return static_cast<int>(glow * 127.5) % 256;
}

HallBar::HallBar(double progress, HallInk ink) : progress_(progress), ink_(ink) {}

void HallBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  Designs::PainterCanvas c(p);
  const double w = width(), h = height();
  c.Fill(QRectF(0, 0, w, h), Brush::Solid(ink_.Track()), h / 2);
  // NaN fails this test too, which keeps it away from the clamp; a value such as 1.7 stops at the
  // full width.
  if (progress_ > 0) c.Fill(QRectF(0, 0, std::clamp(progress_, 0.0, 1.0) * w, h), Brush::Solid(ink_.Accent()), h / 2);
}

// kind_ is a reference, so the kind must outlive the widget, while the entry is the widget's own
// copy. start_ sets the breath's phase once; hiding and showing does not reset it.
Plinth::Plinth(const DigKind& kind, std::optional<DigEntry> entry, bool bonus, bool eraComplete, HallInk ink)
    : kind_(kind), entry_(std::move(entry)), bonus_(bonus), eraComplete_(eraComplete), ink_(ink), start_(Sys::TickMs()) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

int Plinth::heightForWidth(int w) const { return static_cast<int>(w / 1.55); }
QSize Plinth::sizeHint() const { return {380, heightForWidth(380)}; }
bool Plinth::Breathing() const { return timer_ && timer_->isActive(); }

void Plinth::showEvent(QShowEvent*) {
  // A star not found has a constant light and needs no timer, and a second show event without a
  // hide in between must not start another.
  if (!entry_ || timer_) return;
  timer_ = new QTimer(this);
  connect(timer_, &QTimer::timeout, this, [this] { update(); });
  timer_->start(100);
}

void Plinth::hideEvent(QHideEvent*) {
  // Without its timer a hidden plinth asks for no repaints, and the null pointer lets the next
  // show event start a new one.
  delete timer_;
  timer_ = nullptr;
}

void Plinth::paintEvent(QPaintEvent*) {
  QPainter p(this);
  Designs::PainterCanvas c(p);
  const double w = width(), h = height();
  c.Fill(QRectF(0, 0, w, h), Brush::Solid(ClearWhite));
  Designs::Pushed clip(c);
  // The light's circle is centred on the top edge with a radius of 1.05 h, so it reaches beyond
  // the widget.
  clip.Clip(Box(QRectF(0, 0, w, h)));
  if (eraComplete_) c.Fill(QRectF(0, 0, w, 0.25 * h), Brush::Vertical({{0, EraGlow}, {1, ClearWhite}}));
  const int a = DigExhibits::PlinthLightAlpha(entry_.has_value(), Sys::TickMs() - start_);
  const Brush light = Brush::Radial({{0, Warm(a)}, {1, ClearWhite}});
  c.Ellipse(QRectF(w / 2 - 1.05 * h, -1.05 * h, 2.1 * h, 2.1 * h), &light, nullptr);
  c.Fill(QRectF(0, 0.82 * h, w, 0.18 * h), Brush::Solid(ink_.Floor()));
  const Brush pedestal = Brush::Solid(Pedestal), top = Brush::Solid(PedestalTop);
  c.Ellipse(QRectF(w / 2 - 0.34 * w, 0.82 * h - 0.06 * h, 0.68 * w, 0.12 * h), &pedestal, nullptr);
  c.Ellipse(QRectF(w / 2 - 0.34 * w, 0.79 * h - 0.05 * h, 0.68 * w, 0.1 * h), &top, nullptr);
  // The fossil's shadow: its whole shape in faint black, moved right by 0.025 w and up by 0.03 h,
  // and drawn before the rods and the fossil so that both cover it.
  DigSprites::Draw(c, kind_.Id, QRectF(0.145 * w, 0.09 * h, 0.76 * w, 0.66 * h), std::nullopt, 0.16, 0xFF000000u);
  Pen rod = Pen::Of(Rod, 2);
  rod.join = Pen::Join::Bevel;
  for (double x : {0.38 * w, 0.62 * w}) c.Line({x, 0.5 * h}, {x, 0.78 * h}, rod);
  const QRectF fossil(0.12 * w, 0.12 * h, 0.76 * w, 0.66 * h);
  // The missing colour also serves as the silhouette here, unlike in the glass case.
  DrawFossil(c, kind_, entry_, bonus_, fossil, DigExhibits::MissingPiece, DigExhibits::MissingPiece);
  if (!entry_) {
    Pen dashed = Pen::Of(Dashed, 1.2);
    dashed.join = Pen::Join::Bevel;
    dashed.dashes = {10.0 / 3, 10.0 / 3};
    c.Rect(fossil, 12, nullptr, &dashed);
  }
}

GlassCase::GlassCase(const DigKind& kind, std::optional<DigEntry> entry, bool bonus)
    : kind_(kind), entry_(std::move(entry)), bonus_(bonus) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

int GlassCase::heightForWidth(int w) const { return static_cast<int>(w / 1.3); }
QSize GlassCase::sizeHint() const { return {160, heightForWidth(160)}; }

void GlassCase::paintEvent(QPaintEvent*) {
  QPainter p(this);
  Designs::PainterCanvas c(p);
  const double w = width(), h = height();
  const uint32_t tint = DigExhibits::RarityTint(kind_.Rarity);
  const QRectF glass(0.05 * w, 0.05 * h, 0.9 * w, 0.75 * h);
  c.Fill(QRectF(0, 0, w, 0.84 * h), Brush::Solid(Cabinet), 6);
  // The glow spreads from the middle of the glass's top edge with a radius of 0.8625 h, hence the
  // clip to the glass.
  if (const int a = DigExhibits::CaseGlowAlpha(kind_, entry_); a > 0) {
    Designs::Pushed clip(c);
    clip.Clip(Box(glass));
    const double r = 1.15 * 0.75 * h;
    const Brush glow = Brush::Radial({{0, Warm(a)}, {1, ClearWhite}});
    c.Ellipse(QRectF(0.5 * w - r, 0.05 * h - r, 2 * r, 2 * r), &glow, nullptr);
  }
  const Brush shadow = Brush::Solid(FloorShadow);
  c.Ellipse(QRectF(0.5 * w - 0.252 * w, 0.7475 * h - 0.0225 * h, 0.504 * w, 0.045 * h), &shadow, nullptr);
  DrawFossil(c, kind_, entry_, bonus_, QRectF(0.14 * w, 0.14 * h, 0.72 * w, 0.6 * h), DigExhibits::MissingPiece,
             DigExhibits::Silhouette);
  for (auto [from, to, width, opacity] : {std::tuple{QPointF(0.185 * w, 0.05 * h), QPointF(0.05 * w, 0.425 * h), 0.072 * w, 0.06},
                                          std::tuple{QPointF(0.32 * w, 0.05 * h), QPointF(0.122 * w, 0.5 * h), 0.036 * w, 0.03}}) {
    Pen shine = Pen::Of(0xFFFFFFFFu, width, Pen::Cap::Flat, opacity);
    shine.join = Pen::Join::Bevel;
    c.Line(from, to, shine);
  }
  Pen edge = Pen::Of(0xFFFFFFFFu, 1, Pen::Cap::Flat, 0.07);
  edge.join = Pen::Join::Bevel;
  c.Rect(glass, 0, nullptr, &edge);
  const double frameWidth = kind_.Rarity >= 3 ? 2 : 1.4;
  const Pen frame = Pen::Of(tint, frameWidth);
  c.Rect(QRectF(0, 0, w, 0.84 * h).adjusted(frameWidth / 2, frameWidth / 2, -frameWidth / 2, -frameWidth / 2), 6,
         nullptr, &frame);
  c.Fill(QRectF(0.02 * w, 0.84 * h, 0.96 * w, 0.16 * h), Brush::Solid(CaseBase), 3);
  // A bonus kind's plate takes the tint of rarity 3; the plate is faded only when there is neither
  // an entry nor a bonus.
  const uint32_t plate = bonus_ ? DigExhibits::RarityTint(3) : DigExhibits::RarityTint(2);
  c.Fill(QRectF(0.36 * w, 0.885 * h, 0.28 * w, 0.07 * h), Brush::Solid(plate, bonus_ || entry_ ? 1 : 0.45), 1);
}

}  // namespace Pylonar::UI
