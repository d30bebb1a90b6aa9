/*
 * Draws the connecting scenes as functions of the seconds since the panel was built and stacks
 * them around the card's animation. A Scene's paintEvent turns ticks into SceneArgs and scales the
 * painter to scene units, then DrawLayer picks the scene by design and layer. Scenes keep no
 * state, so a frame can be drawn for any time on its own; figures go through ConnectArt::Current
 * and therefore follow the installed painters. The panel shares its creation tick and its success
 * clock with both layers, which keeps them in step.
 */
#include "main/designs/connecting/connect_art_animals.h"

#include <cmath>

#include <QGraphicsOpacityEffect>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include "main/designs/connecting/designs.h"
#include "main/designs/connecting/paint_util.h"
#include "platform/clock.h"

namespace Pylonar::UI {

using namespace Paint;

const QColor ConnectArtAnimals::FurMain = QColor::fromRgba(0xFFF2B36Bu);
const QColor ConnectArtAnimals::FurSecond = QColor::fromRgba(0xFFFFE6C7u);
const QColor ConnectArtAnimals::PawColour = QColor::fromRgba(0xFFF6C48Fu);
const QColor ConnectArtAnimals::ClawColour = QColor::fromRgba(0xFF7A5230u);

namespace {
constexpr int FrameMs = 33;
const QColor Heart = QColor::fromRgba(0xFFFF6B9Au);
const QColor Dot = QColor::fromRgba(0xFFBFE3FFu);
const QColor Pad = QColor::fromRgba(0xFFFF9FB5u);
const QColor ArcSprite = QColor::fromRgba(0xFFFFD36Bu);
const QColor Trail = QColor::fromRgba(0xFFFFB03Au);
// How far terminal scenes are shifted down against monitor ones; style arts receive it as lift.
constexpr double Offset = 16.5;

bool StyleArt(const std::string& d) { return ConnectArt::Current().HasStyleArt(d); }

void DrawHeart(QPainter& p, double x, double y, double s, QColor c, double opacity) {
  QPainterPath h(QPointF(x, y + 0.35 * s));
  h.cubicTo(QPointF(x - 0.9 * s, y - 0.2 * s), QPointF(x - 0.35 * s, y - 0.75 * s), QPointF(x, y - 0.3 * s));
  h.cubicTo(QPointF(x + 0.35 * s, y - 0.75 * s), QPointF(x + 0.9 * s, y - 0.2 * s), QPointF(x, y + 0.35 * s));
  p.fillPath(h, Faded(c, opacity));
}

void RocketMonitor(QPainter& p, double t) {
  auto& art = ConnectArt::Current();
  Stars(p, 10, 10, 200, 112, t);
  // One round lasts 4.2 s: 2.8 s on an ellipse, then a 1.4 s dive. The ellipse starts and ends at
  // th = Pi, which is (110 - 124, 100) = (-14, 100), the point where the dive begins, so the
  // rocket doesn't jump. In the dive it shrinks from 26 to 4 and fades out.
  double b = Mod(t, 4.2);
  if (b < 2.8) {
    double th = Pi + 2 * Pi * b / 2.8;
    QPointF c(110 + 124 * std::cos(th), 100 + 84 * std::sin(th));
    art.DrawRocket(p, c, 26, std::atan2(-std::sin(th), -std::cos(th)) * 57.3, 0.7 + 0.3 * std::sin(30 * t), 1);
  } else {
    double u = (b - 2.8) / 1.4;
    art.DrawRocket(p, Lerp({-14, 100}, {110, 94}, Eased(u)), 26 - 22 * u, 90, 1, 1 - u * u);
  }
}

void RocketTerminal(QPainter& p, double t) {
  auto& art = ConnectArt::Current();
  Stars(p, 8, 40, 204, 100, t);
  double a = Mod(t, 3.2);
  if (a < 1) {
    art.DrawRocket(p, {34 + 0.6 * std::sin(40 * t), 111}, 14, 0, 0.3 + 0.3 * std::abs(std::sin(20 * t)), 1);
  } else if (a < 2.2) {
    // Squaring u makes the take-off start slowly. The trail covers the last 0.12 of the curve's
    // parameter: halfway through, u * u is 0.25 and the trail starts at 0.13. Near the start it is
    // held at 0, so it can't reach back before A.
    double u = (a - 1) / 1.2;
    QPointF A(34, 111), B(40, 54), C(120, 24), D(240, 4);
    QPointF from = Bezier(A, B, C, D, std::max(u * u - 0.12, 0.0)), at = Bezier(A, B, C, D, u * u);
    QLinearGradient g(from, at);
    g.setColorAt(0, QColor::fromRgba(0x00FFFFFFu));
    g.setColorAt(1, Trail);
    p.setPen(QPen(QBrush(g), 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(from, at);
    QPointF d = at - from;
    art.DrawRocket(p, at, 14 + 8 * u, std::atan2(d.x(), -d.y()) * 57.3, 1, 1);
  }
}

void BounceBack(QPainter& p, double t, bool terminal) {
  double o = terminal ? Offset : 0, a = Eased(Phase(t, 0, 0.6));
  p.save();
  // The clip ends at o + 36 and hides what hangs below that edge. The head's centre rises from o +
  // 54 to o + 20, so at size 66 the default head would still reach to about o + 41.
  p.setClipRect(QRectF(0, -200, 400, o + 236));
  ConnectArt::Current().DrawPeeking(p, {terminal ? 70.0 : 150.0, o - 14 + 34 * (1 - a) + 34}, 66,
                                    t > 1 ? 8 * std::sin((t - 1) * 2.2) : 0, 6 * std::sin(4.4 * t));
  p.restore();
}

void BounceFront(QPainter& p, double t, bool terminal) {
  double o = terminal ? Offset : 0, c = Eased(Phase(t, 0.45, 0.75));
  // Must match the x that BounceBack gives the head, or the paws and hearts come apart from the
  // animal.
  double e = terminal ? 70 : 150;
  if (c > 0) {
    double y0 = o + 1 - 10 * (1 - c) + 34;
    for (double x : {e - 13, e + 13}) {
      p.setPen(Qt::NoPen);
      p.setBrush(Faded(ConnectArtAnimals::PawColour, c));
      p.drawEllipse(QRectF(x - 8, y0 - 5, 16, 10));
      p.setPen(QPen(Faded(ConnectArtAnimals::ClawColour, c), 1.2, Qt::SolidLine, Qt::RoundCap));
      for (double cx : {x - 3, x, x + 3}) p.drawLine(QPointF(cx, y0 - 2), QPointF(cx, y0 + 1.5));
    }
  }
  if (t > 1.2) {
    // A heart starts every 2.6 s and shows for the first 40 percent, 1.04 s, in which it climbs 16
    // units and fades to nothing.
    double f = Mod(t - 1.2, 2.6) / 2.6;
    if (f < 0.4) DrawHeart(p, e + 30, o - 30 - 40 * f + 34, 10, Heart, 1 - f / 0.4);
  }
}

void YarnMonitor(QPainter& p, double t) {
  auto& art = ConnectArt::Current();
  const QColor& m = ConnectArtAnimals::FurMain;
  const QColor& s = ConnectArtAnimals::FurSecond;
  double a = Phase(t, 0.7, 1.05);
  if (a <= 0) {
    art.DrawSeated(p, {206, 185}, 46, m, s, std::sin(3 * t), 1, true);
  } else if (a < 1) {
    // The sine lifts the eased line by up to 30 and is 0 at both ends, so the jump meets the
    // seated poses exactly. Halfway in time the test expects an eased value of 0.75: x = 206 - 34
    // * 0.75 = 180.5 and y = 73.25 - 30 = 43.25.
    QPointF at = Lerp({206, 185}, {172, 36}, Eased(a)) - QPointF(0, 30 * std::sin(Pi * a));
    art.DrawSeated(p, at, 46, m, s, 0, 1, false);
  } else {
    double b = 8 * std::sin(2.4 * t);
    // After landing the tail hangs over the edge, so it is drawn here, before the body, and
    // DrawSeated is told to leave out its own.
    QPainterPath tail(QPointF(180, 34));
    tail.quadTo(QPointF(180 - b, 70), QPointF(180 + 0.6 * b, 90));
    p.setPen(QPen(m, 5, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawPath(tail);
    RotateAbout(p, {172, 36}, 5 * std::sin(1.1 * t));
    art.DrawSeated(p, {172, 36}, 46, m, s, 0, 1, false);
    p.restore();
  }
}

void YarnTerminal(QPainter& p, double t) {
  const QColor& m = ConnectArtAnimals::FurMain;
  p.save();
  p.setClipRect(QRectF(0, 0, 260, 182.5));
  if (t >= 1.2) {
    // A tap takes the first 0.8 s of a 1.6 s round and the paw rests for the other half. At t =
    // 1.6, e is 0.5 and r is 1, which puts the paw at (17, 131).
    double e = Mod(t - 1.2, 1.6) / 0.8, r = e <= 1 ? std::sin(Pi * e) : 0;
    if (r > 0.02) {
      QPointF pt = Lerp({34, 162}, {17, 131}, r);
      QPainterPath arm(QPointF(44, 186));
      arm.quadTo(QPointF(28, 166), pt);
      p.setPen(QPen(m, 9, Qt::SolidLine, Qt::RoundCap));
      p.setBrush(Qt::NoBrush);
      p.drawPath(arm);
      p.setPen(Qt::NoPen);
      p.setBrush(m);
      p.drawEllipse(pt, 8, 7);
      p.setBrush(Pad);
      p.drawEllipse(pt + QPointF(-1, 2), 2.6, 2.6);
      for (QPointF d : {QPointF(-5, -3), QPointF(0, -5.5), QPointF(5, -3)}) p.drawEllipse(pt + d, 1.3, 1.3);
    }
  }
  // g is positive only in the last 0.2 s of a 3.4 s round. The blink then runs 0, 1, 0, fully shut
  // at g = 0.1. The face is drawn after the arm so that it covers the arm's root.
  double c = Eased(Phase(t, 0, 0.8)), g = Mod(t, 3.4) - 3.2;
  ConnectArt::Current().DrawFace(p, {64, 170 + 40 * (1 - c)}, 64, g > 0 ? 1 - std::abs(g / 0.1 - 1) : 0,
                                 4 * std::sin(1.2 * t));
  p.restore();
}

void ChevronScene(QPainter& p, double t, bool terminal) {
  auto& art = ConnectArt::Current();
  if (!terminal)
    art.DrawWinged(p, {80 + 40 * std::cos(1.3 * t), 89 + 16 * std::sin(2.6 * t)}, 16, 1,
                   0.3 + 0.7 * std::abs(std::sin(12 * t)), 20 * std::sin(1.3 * t), 1);
  double l = Phase(t, 0, 1.8);
  QPointF A = terminal ? QPointF(240, 74) : QPointF(-20, 104), B = terminal ? QPointF(200, 4) : QPointF(30, -6),
          C = terminal ? QPointF(110, -6) : QPointF(150, -16), D = terminal ? QPointF(84, 44.5) : QPointF(198, 26);
  if (l < 1) {
    p.setPen(Qt::NoPen);
    for (int i = 1; i <= 3; ++i) {
      p.setBrush(Faded(Dot, Clamp01(0.5 - 0.12 * i)));
      // The dots follow the flyer on the same eased curve, 0.05 of the flight apart and fainter
      // the further back. The lower bound of 0 gathers them at A until the flight is far enough
      // along.
      p.drawEllipse(Bezier(A, B, C, D, Eased(std::max(l - 0.05 * i, 0.0))), 1.6, 1.6);
    }
    art.DrawWinged(p, Bezier(A, B, C, D, Eased(l)), 34, 0, 0.3 + 0.7 * std::abs(std::sin(14 * t)),
                   15 * std::sin(6 * t), 1);
  } else {
    art.DrawWinged(p, D, 34, 0, 0.5 + 0.4 * std::sin((t - 1.8) * 1.8), 8, 1);
  }
}

void ArcBack(QPainter& p, double t, bool terminal) {
  double o = terminal ? Offset : 0, a = Eased(Phase(t, 0, 0.9)), y = o + 2 + 40 * (1 - a) + 34;
  QRectF box(114, y - 64, 128, 128);
  QRadialGradient g(box.center(), 64);
  g.setColorAt(0, QColor(0xC4, 0x6B, 0xFF, int(115 * a)));
  g.setColorAt(1, QColor::fromRgba(0x00FFFFFFu));
  p.setPen(Qt::NoPen);
  p.setBrush(g);
  p.drawEllipse(box);
  ConnectArt::Current().DrawWeather(p, {178, y}, 124, ArcSprite, 0, a);
}
}  // namespace

bool ConnectArtAnimals::Has(const std::optional<std::string>& design) {
  auto& art = ConnectArt::Current();
  std::string d = design.value_or("");
  // An absent design skips the list, so the painters' two answers decide alone. The ids are
  // compared exactly, including case.
  if (design) {
    using namespace Designs;
    for (const char* id : {Bounce, Yarn, Chevron, Arc, Sprite, Seasonal, Route})
      if (d == id) return true;
  }
  return art.SeasonCovers(d) || art.HasStyleArt(d);
}

void ConnectArtAnimals::DrawLayer(QPainter& p, int layer, const SceneArgs& a) {
  using namespace Designs;
  const std::string& d = a.design;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  if (layer == 0) {
    if (d == Bounce) BounceBack(p, a.t, a.terminal);
    else if (d == Arc) ArcBack(p, a.t, a.terminal);
  } else if (d == Bounce) {
    BounceFront(p, a.t, a.terminal);
  } else if (d == Yarn) {
    if (a.terminal) YarnTerminal(p, a.t);
    else YarnMonitor(p, a.t);
  } else if (d == Chevron) {
    ChevronScene(p, a.t, a.terminal);
  } else {
    auto& art = ConnectArt::Current();
    bool painted = false;
    // Designs that reach this branch without being covered, such as the arc design's front layer,
    // go straight to the rocket. A covered design gets it too when its painter returns false. The
    // copy sets lift and top here, so values the caller put there are not used.
    if (art.HasStyleArt(d) || d == Sprite || d == Seasonal || d == Route || art.SeasonCovers(d)) {
      SceneArgs args = a;
      args.lift = a.terminal ? Offset : 0;
      args.top = 34;
      painted = art.DrawConnectScene(p, args);
    }
    if (!painted) {
      if (a.terminal) RocketTerminal(p, a.t);
      else RocketMonitor(p, a.t);
    }
  }
  p.restore();
}

ConnectArtAnimals::ConnectArtAnimals(std::string design, QWidget* animation, bool terminal, QWidget* parent)
    : QWidget(parent),
      design_(std::move(design)),
      animation_(animation),
      terminal_(terminal),
      created_(Sys::TickMs()),
      clock_(std::make_shared<int64_t>(-1)) {
  setFixedSize(Width, Height);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  back_ = new Scene(this, 0);
  if (animation_) {
    animation_->setParent(this);
    // Asked once, at construction. An opacity of 0 keeps the animation in the layout while it
    // draws nothing; the widget takes ownership of the effect, as the panel does of the animation
    // through setParent.
    if (StyleArt(design_)) {
      auto* hide = new QGraphicsOpacityEffect(animation_);
      hide->setOpacity(0);
      animation_->setGraphicsEffect(hide);
    }
  }
  front_ = new Scene(this, 1);
  // Lays out the children at once. It uses both scenes, so it has to come after front_ is created.
  resizeEvent(nullptr);
}

void ConnectArtAnimals::resizeEvent(QResizeEvent*) {
  back_->setGeometry(rect());
  front_->setGeometry(rect());
  // 34 scene units are 34 * 240 / 220, about 37 pixels, which is AnimationTop; 37 + 178 fills the
  // height of 215. Change these together with the scale in paintEvent. The lower and raise calls
  // below keep the animation between the scenes.
  if (animation_) animation_->setGeometry(0, AnimationTop, width(), 178);
  back_->lower();
  front_->raise();
}

void ConnectArtAnimals::StartClock() {
  if (*clock_ == -1) *clock_ = Sys::TickMs();
}

ConnectArtAnimals::Scene::Scene(ConnectArtAnimals* panel, int layer)
    : Animated(FrameMs, panel), panel_(panel), layer_(layer) {}

void ConnectArtAnimals::Scene::paintEvent(QPaintEvent*) {
  QPainter p(this);
  int64_t now = Sys::TickMs();
  SceneArgs a;
  a.design = panel_->design_;
  a.terminal = panel_->terminal_;
  a.t = double(now - panel_->created_) / 1000.0;
  a.clockSeconds = *panel_->clock_ >= 0 ? double(now - *panel_->clock_) / 1000.0 : -1;
  p.scale(width() / 220.0, width() / 220.0);
  DrawLayer(p, layer_, a);
}

}  // namespace Pylonar::UI
