/*
 * Sends the helper's freehand strokes and shapes to the other side and keeps local copies that
 * fade and are painted over the picture. A gesture runs through Begin, Move and End in that order;
 * Begin decides whether it is freehand, going through AddPoint, or a shape, going through
 * UpdateShape. Both store a copy only after the session has accepted the send. Places are
 * fractions of the picture, which Render turns into pixels. What the peer's version lacks is left
 * out on both sides, so the local drawing matches what was sent.
 */
#include "main/remote/support/ui/helper_ink.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "main/base/lang.h"
#include "main/kit/qt_text.h"
#include "main/remote/support/helper_protocol.h"
#include "main/remote/support/support_helper.h"
#include "platform/clock.h"

namespace Pylonar::Companion {

namespace {

namespace C = ChannelProtocol;
using Base::Lang;

using UI::Q;

// Shapes, stroke numbers, colours, keeping and remote clearing all depend on this; an older peer
// gets plain points.
bool NewPeer(const SupportHelper& s) { return s.State().HostVersion() >= C::StrokeVersion; }

// Draws a wide translucent white line first and the narrower coloured one over it, so the ink
// stands out on dark and light pictures. Fewer than two points draw nothing, so a single click
// shows only its ripple.
void Polyline(QPainter& p, const QPolygonF& line, double alpha, int colour, bool closed) {
  if (line.size() < 2 || alpha <= 0) return;
  for (int pass = 0; pass < 2; ++pass) {
    QPen pen(pass == 0 ? QColor(255, 255, 255, std::clamp(static_cast<int>(alpha * 180), 0, 255))
                       : HelperInk::ColourFor(colour, alpha * 0.92));
    pen.setWidthF(pass == 0 ? 7 : 3.5);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setMiterLimit(10);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    if (closed) p.drawPolygon(line);
    else p.drawPolyline(line);
  }
}

}  // namespace

// BuildBar pairs these with its glyphs and tips by index, so a change of order or length must be
// made there too.
const std::vector<std::string>& HelperInk::Tools() {
  static const std::vector<std::string> tools{"", C::ArrowShape, C::BoxShape, C::OvalShape};
  return tools;
}

QColor HelperInk::ColourFor(int index, double opacity) {
  static constexpr QRgb Palette[Colours] = {0xFF4D4F, 0xFFC53D, 0x4096FF, 0x1F1F1F};
  QColor c(Palette[std::clamp(index, 0, Colours - 1)]);
  c.setAlpha(std::clamp(static_cast<int>(opacity * 255), 0, 255));
  return c;
}

// Full until VisibleMs, then falling evenly to 0 at GoneMs: halfway between the two it gives 0.5.
// Kept ink does not fade.
double HelperInk::Alpha(int64_t at, bool kept, int64_t now) {
  if (kept) return 1;
  const double left = 1 - static_cast<double>(now - at) / GoneMs;
  return std::clamp(left / (1 - static_cast<double>(VisibleMs) / GoneMs), 0.0, 1.0);
}

std::string HelperInk::EffectiveTool(const SupportHelper& session) const { return NewPeer(session) ? Tool : std::string(); }

void HelperInk::Begin(SupportHelper& session, double x, double y) {
  // Counts freehand strokes and shapes alike, so a new gesture does not extend or replace an
  // earlier one.
  ++strokes_;
  if (EffectiveTool(session).empty()) return AddPoint(session, x, y, true);
  shapeStarted_ = true;
  // Nothing is sent yet: a press may turn out to be a click, which End sends as a point.
  shapeSent_ = false;
  startX_ = x;
  startY_ = y;
}

void HelperInk::Move(SupportHelper& session, double x, double y) {
  if (!shapeStarted_) return AddPoint(session, x, y, false);
  UpdateShape(session, x, y, false);
}

void HelperInk::End(SupportHelper& session, double x, double y) {
  // A stroke's end goes whatever the points' gap when it is not the last point sent: moves that
  // come all at once (a busy PC hands the press, the moves and the release together) are
  // within the gap of the stroke's start, and the stroke would end where it began.
  if (!shapeStarted_) {
    // There may be no points left here, if none was accepted or Expire has removed them; the end
    // then goes out as well.
    const bool moved = points_.empty() || points_.back().X != x || points_.back().Y != y;
    return AddPoint(session, x, y, moved);
  }
  if (shapeSent_) UpdateShape(session, x, y, true);
  else AddPoint(session, x, y, true);  // a click without movement: a ripple
  shapeStarted_ = shapeSent_ = false;
  startX_ = startY_ = 0;
}

void HelperInk::AddPoint(SupportHelper& session, double x, double y, bool starts) {
  const bool newPeer = NewPeer(session);
  // A refused point is not kept locally either.
  if (!session.Drawing().SendInk(x, y, newPeer ? strokes_ : 0, Colour, newPeer && Kept, starts)) return;
  const int64_t now = Sys::TickMs();
  // With stroke numbers, a new number starts a line. An older peer gets none, so a pause does it:
  // 161 ms after the last point starts a new line, 160 ms continues the old one.
  const bool mark = newPeer ? points_.empty() || points_.back().Stroke != strokes_
                            : points_.empty() || now - points_.back().At > 160;
  InkPoint point{x, y, now, mark, strokes_, newPeer ? Colour : 0, newPeer && Kept};
  // Render joins only points of the same stroke. If stroke 6 begins 100 ms after the last point of
  // stroke 5, its points take number 5 and the line goes on.
  if (!newPeer && !mark) point.Stroke = points_.back().Stroke;
  points_.push_back(point);
  while (points_.size() > MaxPoints) points_.pop_front();
}

void HelperInk::UpdateShape(SupportHelper& session, double x, double y, bool final) {
  if (!shapeStarted_) return;
  // Holds the shape back until the pointer has moved ShapeStart on at least one axis. Once sent,
  // it may shrink below that again.
  if (!shapeSent_ && std::abs(x - startX_) < ShapeStart && std::abs(y - startY_) < ShapeStart) return;
  const int64_t now = Sys::TickMs();
  // Limits how often a dragged shape is sent; the final update passes, so the shape ends where the
  // pointer was released.
  if (!final && now - lastShape_ < ShapeGapMs) return;
  if (session.GetPhase() != SupportHelper::Phase::Connected) return;
  if (!session.Drawing().SendInkShape(strokes_, Tool, startX_, startY_, x, y, Colour, Kept, true)) return;
  lastShape_ = now;
  shapeSent_ = true;
  // The local end is held to the picture: a drag to x = 1.2 is stored as 1.0.
  Shape shape{strokes_, Tool, startX_, startY_, std::clamp(x, 0.0, 1.0), std::clamp(y, 0.0, 1.0), Colour, Kept, now};
  auto same = std::find_if(shapes_.begin(), shapes_.end(), [&](const Shape& s) { return s.Stroke == strokes_; });
  if (same != shapes_.end()) {
    // Updates keep the first time, so the fade runs from the start of the drag. If the shape has
    // already expired, the next update adds it anew with a fresh time.
    shape.At = same->At;
    *same = shape;
  } else {
    shapes_.push_back(shape);
    while (shapes_.size() > MaxShapes) shapes_.pop_front();
  }
}

void HelperInk::Clear(SupportHelper& session) {
  if (NewPeer(session)) session.Drawing().ClearInk();
  ClearLocal();
}

void HelperInk::ClearLocal() {
  points_.clear();
  shapes_.clear();
}

// Unkept ink counts until Expire removes it, even when it has faded out; kept ink counts only
// while a point's ripple runs.
bool HelperInk::IsAnimating(int64_t now) const {
  for (const auto& p : points_)
    if (!p.Kept || (p.Starts && now - p.At < RippleMs)) return true;
  return std::any_of(shapes_.begin(), shapes_.end(), [](const Shape& s) { return !s.Kept; });
}

void HelperInk::Expire(int64_t now) {
  auto old = [now](bool kept, int64_t at) { return !kept && now - at >= GoneMs; };
  // Points go one by one, so a long stroke disappears from its beginning while its newer part
  // remains.
  std::erase_if(points_, [&](const InkPoint& p) { return old(p.Kept, p.At); });
  std::erase_if(shapes_, [&](const Shape& s) { return old(s.Kept, s.At); });
}

void HelperInk::Render(QPainter& p, double ox, double oy, double w, double h, int64_t now) {
  Expire(now);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  auto at = [&](double x, double y) { return QPointF(ox + x * w, oy + y * h); };
  for (const Shape& s : shapes_) {
    const double alpha = Alpha(s.At, s.Kept, now);
    const QPointF a = at(s.X1, s.Y1), b = at(s.X2, s.Y2);
    QPolygonF line;
    bool closed = true;
    if (s.Tool == C::OvalShape) {
      // Centre and half sizes work for a drag in any direction: corners (10,10) and (110,60) give
      // centre (60,35) and radii 50 and 25.
      const QPointF c = (a + b) / 2;
      const double rx = std::abs(b.x() - a.x()) / 2, ry = std::abs(b.y() - a.y()) / 2;
      for (int i = 0; i < 64; ++i) {
        const double t = 2 * std::numbers::pi * i / 64;
        line << QPointF(c.x() + rx * std::cos(t), c.y() + ry * std::sin(t));
      }
    } else if (s.Tool == C::BoxShape) {
      line << a << QPointF(b.x(), a.y()) << b << QPointF(a.x(), b.y());
    } else {
      closed = false;
      line << a << b;
      const double len = std::hypot(b.x() - a.x(), b.y() - a.y());
      if (len >= 2) {
        // The angle points from the tip back along the shaft, and the two barbs lie 0.5 radians to
        // either side. They take 45% of the shaft up to 18 px: a 20 px arrow gets 9, one of 40 px
        // or more gets 18. Below 2 px the direction means little, so there is no head.
        const double dir = std::atan2(a.y() - b.y(), a.x() - b.x()), head = std::min(18.0, 0.45 * len);
        Polyline(p, QPolygonF{b + QPointF(head * std::cos(dir + 0.5), head * std::sin(dir + 0.5)), b,
                              b + QPointF(head * std::cos(dir - 0.5), head * std::sin(dir - 0.5))},
                 alpha, s.Colour, false);
      }
    }
    Polyline(p, line, alpha, s.Colour, closed);
  }
  // Each run of joined points is one line, faded by its oldest remaining point. That point need
  // not have Starts set, since the real start may have been dropped.
  for (size_t i = 0; i < points_.size();) {
    const InkPoint& first = points_[i];
    QPolygonF line{at(first.X, first.Y)};
    size_t j = i + 1;
    for (; j < points_.size() && !points_[j].Starts && points_[j].Stroke == first.Stroke; ++j) line << at(points_[j].X, points_[j].Y);
    Polyline(p, line, Alpha(first.At, first.Kept, now), first.Colour, false);
    i = j;
  }
  for (const InkPoint& point : points_) {
    const int64_t age = now - point.At;
    // Only starting points ripple, kept ones included. The ring fades as it grows: radius 10 at
    // first, 15 after 300 ms.
    if (!point.Starts || age >= RippleMs) continue;
    QPen pen(ColourFor(point.Colour, 1 - static_cast<double>(age) / RippleMs));
    pen.setWidthF(3);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::BevelJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const double r = static_cast<double>(age) / 60 + 10;
    p.drawEllipse(at(point.X, point.Y), r, r);
  }
  p.restore();
}

// The buttons' look is fixed when the bar is built, so a changed choice shows only in a newly
// built bar; onChanged lets the owner do that. The bar is returned without a parent, and its
// buttons use this object, which must outlive it.
QWidget* HelperInk::BuildBar(bool compact, std::function<void()> onChanged, std::function<void()> onClear) {
  auto* bar = new QWidget;
  bar->setObjectName("inkBar");
  // The bar keeps its size: squeezed, its buttons would be drawn over one another.
  bar->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(2);
  auto button = [&](const QString& text, const QString& tip, bool on, std::function<void()> act) {
    auto* b = new QPushButton(text, bar);
    // Clicking a tool leaves the keyboard focus where it was.
    b->setFocusPolicy(Qt::NoFocus);
    b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    b->setMinimumWidth(30);
    b->setFixedHeight(28);
    b->setToolTip(tip);
    b->setStyleSheet(on ? "QPushButton { padding: 0 6px; background: rgba(64,150,255,89); border: 1px solid #4096ff; }"
                        : "QPushButton { padding: 0 6px; }");
    QObject::connect(b, &QPushButton::clicked, b, [act = std::move(act), onChanged] {
      // The choice is changed first, so onChanged already sees the new value.
      act();
      if (onChanged) onChanged();
    });
    row->addWidget(b);
    return b;
  };
  static const char* const Glyphs[] = {"✎", "➚", "▭", "◯"};
  for (size_t i = 0; i < Tools().size(); ++i) {
    const std::string tool = Tools()[i];
    const QString tip = Q(i == 0 ? Lang::Tr("펜") : i == 1 ? Lang::Tr("화살표") : i == 2 ? Lang::Tr("사각형") : Lang::Tr("타원"));
    button(QString::fromUtf8(Glyphs[i]), tip, Tool == tool, [this, tool] { Tool = tool; })->setObjectName(Q("inkTool" + std::to_string(i)));
  }
  auto divider = [&] {
    auto* d = new QFrame(bar);
    d->setFixedSize(1, 20);
    d->setStyleSheet("background: rgba(255,255,255,60);");
    row->addSpacing(4);
    row->addWidget(d);
    row->addSpacing(4);
  };
  divider();
  for (int i = 0; i < Colours; ++i) {
    const QString name = Q(i == 0 ? Lang::Tr("빨강") : i == 1 ? Lang::Tr("노랑") : i == 2 ? Lang::Tr("파랑") : Lang::Tr("검정"));
    if (i > 0) row->addSpacing(4);
    // Made like the other buttons for the same click handling; the size and style set below
    // replace the shared ones.
    auto* swatch = button("", name, Colour == i, [this, i] { Colour = i; });
    swatch->setObjectName(Q("inkColour" + std::to_string(i)));
    // A 14 px circle; the chosen colour's ring is the accent.
    swatch->setMinimumWidth(0);
    swatch->setFixedSize(14, 14);
    // The sizes are the inside of the 2 px ring; they hold against the look's own button sizes.
    swatch->setStyleSheet(QString("QPushButton { background: %1; border: 2px solid %2; border-radius: 7px; padding: 0;"
                                  " min-width: 10px; max-width: 10px; min-height: 10px; max-height: 10px; }")
                              .arg(ColourFor(i, 1).name(), Colour == i ? "#4096ff" : "white"));
  }
  divider();
  // Affects what is drawn from now on; stored ink keeps the setting it was drawn with.
  button(compact ? QString::fromUtf8("⚑") : Q(Lang::Tr("유지")), Q(Lang::Tr("그린 것을 지우기 전까지 남깁니다")), Kept,
         [this] { Kept = !Kept; })
      ->setObjectName("inkKeep");
  // Built apart from the others because it calls onClear and not onChanged; the clearing itself is
  // left to the owner.
  auto* clear = new QPushButton(compact ? QString::fromUtf8("⌫") : Q(Lang::Tr("지우기")), bar);
  clear->setObjectName("inkClear");
  clear->setFocusPolicy(Qt::NoFocus);
  clear->setFixedHeight(28);
  clear->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  clear->setStyleSheet("QPushButton { padding: 0 8px; }");
  clear->setToolTip(Q(Lang::Tr("그린 것을 모두 지웁니다")));
  QObject::connect(clear, &QPushButton::clicked, clear, [onClear = std::move(onClear)] {
    if (onClear) onClear();
  });
  row->addWidget(clear);
  return bar;
}

}  // namespace Pylonar::Companion
