/*
 * Paints one fish from ellipses, closed figures and a few strokes, in coordinates where its box is
 * 1 wide and 1 high. Draw sets up a transform for place and mirroring, hands canvas and sizes to a
 * Box, then takes one of four branches: eel, ray, sun or the general fish with its variants.
 * Shapes are laid back to front, so later parts hide the joints of earlier ones. A branch may move
 * or resize the eye, which is painted last.
 */
#include "main/play/fish/art/fish_draw.h"

#include <algorithm>

#include <QTransform>

namespace Pylonar::Play::Fish {

using Designs::Brush;
using Designs::Pen;
using S = FishShape;

namespace {

// Drawing in unit coordinates of one fish's box.
struct Box {
  Designs::Canvas& c;
  double W, H, opacity;

  QPointF At(double u, double v) const { return {u * W, v * H}; }
  // The product is clamped, not the factors: k 0.5 with opacity 2 gives a full 1, and a negative
  // opacity gives 0.
  Brush Fill(uint32_t colour, double k = 1) const { return Brush::Solid(colour, std::clamp(k * opacity, 0.0, 1.0)); }
  Pen Stroke(uint32_t colour, double width, Pen::Cap cap, double k = 1) const {
    return Pen::Of(colour, width, cap, std::clamp(k * opacity, 0.0, 1.0));
  }
  void Oval(double u, double v, double a, double b, uint32_t colour, double k = 1) const {
    const Brush fill = Fill(colour, k);
    c.Ellipse(QRectF(u * W - a * W, v * H - b * H, 2 * a * W, 2 * b * H), &fill);
  }
  void Circle(QPointF centre, double r, uint32_t colour) const {
    const Brush fill = Fill(colour);
    c.Ellipse(QRectF(centre.x() - r, centre.y() - r, 2 * r, 2 * r), &fill);
  }
  void Figure(uint32_t colour, const std::function<void(QPainterPath&)>& build, double k = 1) const {
    const Brush fill = Fill(colour, k);
    c.Path(FishDraw::Path(build), &fill);
  }
  void Polygon(uint32_t colour, std::initializer_list<std::pair<double, double>> points) const {
    Figure(colour, [&](QPainterPath& p) {
      // The first point has to be a moveTo, since a fresh QPainterPath would otherwise start its
      // outline at 0, 0. Figure closes the outline, so the last point needn't repeat the first.
      bool first = true;
      for (auto [u, v] : points) {
        if (first) p.moveTo(At(u, v));
        else p.lineTo(At(u, v));
        first = false;
      }
    });
  }
  // An open curve, stroked.
  void Curve(QPointF from, QPointF control, QPointF to, const Pen& pen) const {
    // Built without FishDraw::Path, which would close the curve with a straight edge.
    QPainterPath p(from);
    p.quadTo(control, to);
    c.Path(p, nullptr, &pen);
  }
};

}  // namespace

double FishDraw::Aspect(FishShape shape) {
  switch (shape) {
    case S::Std: return 0.46;
    case S::Tiny: return 0.4;
    case S::Long: return 0.2;
    case S::Eel: return 0.15;
    case S::Flat: return 0.6;
    case S::Round: return 0.68;
    case S::Cat: return 0.36;
    case S::Shark: return 0.42;
    case S::Ray: return 0.72;
    case S::Sail: return 0.5;
    default: return 0.95;
  }
}

QPainterPath FishDraw::Path(const std::function<void(QPainterPath&)>& build) {
  QPainterPath p;
  try {
    build(p);
  } catch (...) {
    p.closeSubpath();
    throw;
  }
  // Joins the current point to the start of its subpath; a builder with several subpaths gets just
  // the last one closed here.
  p.closeSubpath();
  return p;
}

void FishDraw::Draw(Designs::Canvas& c, FishShape shape, QPointF origin, double width, uint32_t body,
                    uint32_t belly, double opacity, bool mono, bool flip) {
  const double W = width, H = Aspect(shape) * W;
  if (mono) belly = body;
  QTransform t;
  if (flip) {
    // A local x lands at origin.x + W - x: with origin 10 and W 200 an eye at 30 comes out at 180.
    // The translation must be set before the scale, as QTransform applies the later call to the
    // points first.
    t.translate(origin.x() + W, origin.y());
    t.scale(-1, 1);
  } else {
    t.translate(origin.x(), origin.y());
  }
  Designs::Pushed pushed(c);
  pushed.Transform(t);
  const Box b{c, W, H, opacity};
  QPointF E(0.15, 0.4);
  double e = 0.035 * W;

  if (shape == S::Eel) {
    e = 0.02 * W;
    b.Figure(body, [&](QPainterPath& p) {
      p.moveTo(b.At(0.3, 0.1));
      p.quadTo(b.At(0.7, -0.25), b.At(1, 0.5));
      p.lineTo(b.At(0.3, 0.5));
    });
    b.Oval(0.5, 0.5, 0.5, 0.42, body);
    b.Oval(0.45, 0.66, 0.4, 0.18, belly);
  } else if (shape == S::Ray) {
    E = {0.2, 0.42};
    const Pen tail = b.Stroke(body, 0.02 * W, Pen::Cap::Round);
    // Drawn ahead of the body, which covers its inner end from u 0.6 to 0.64.
    c.Line(b.At(0.6, 0.5), b.At(1, 0.55), tail);
    b.Polygon(body, {{0, 0.5}, {0.32, 0}, {0.64, 0.5}, {0.32, 1}});
    b.Oval(0.3, 0.55, 0.14, 0.18, belly, 0.5);
  } else if (shape == S::Sun) {
    e = 0.03 * W;
    b.Polygon(body, {{0.5, 0.2}, {0.62, -0.02}, {0.66, 0.24}});
    b.Polygon(body, {{0.5, 0.8}, {0.62, 1.02}, {0.66, 0.76}});
    b.Oval(0.74, 0.5, 0.1, 0.3, body);
    b.Oval(0.42, 0.5, 0.38, 0.38, body);
    b.Oval(0.42, 0.62, 0.3, 0.2, belly);
  } else {
    const double T = shape == S::Flat || shape == S::Round ? 0.78 : 0.82;
    const bool forked = shape == S::Shark || shape == S::Sail;
    const double L = shape == S::Sail ? 0.12 : 0;
    // The body ellipse runs from L to T + 0.04 and so overlaps the tail's root by 0.04. For Std
    // that is R 0.43 around X 0.43, for the sailfish R 0.37 around X 0.49.
    const double R = (T + 0.04 - L) / 2, X = L + R;
    b.Figure(body, [&](QPainterPath& p) {
      p.moveTo(b.At(T, 0.5));
      p.lineTo(b.At(1, forked ? -0.05 : 0.08));
      p.quadTo(b.At(0.92, 0.5), b.At(1, forked ? 1.0 : 0.92));
    });
    b.Oval(X, 0.5, R, 0.44, body);
    b.Figure(belly, [&](QPainterPath& p) {
      p.moveTo(b.At(L + 0.08, 0.58));
      p.quadTo(b.At(X, 1), b.At(T - 0.02, 0.56));
      p.quadTo(b.At(X, 0.76), b.At(L + 0.08, 0.58));
    });
    if (shape == S::Shark) {
      b.Polygon(body, {{0.36, 0.12}, {0.48, -0.3}, {0.56, 0.12}});
    } else if (shape == S::Sail) {
      b.Figure(
          body,
          [&](QPainterPath& p) {
            p.moveTo(b.At(0.22, 0.12));
            p.quadTo(b.At(0.4, -0.6), b.At(0.7, 0.14));
          },
          0.85);
      c.Line(b.At(0.14, 0.48), b.At(0, 0.44), b.Stroke(body, 0.07 * H, Pen::Cap::Round));
      E = {0.24, 0.42};
    } else {
      b.Figure(body, [&](QPainterPath& p) {
        p.moveTo(b.At(0.36, 0.08));
        p.quadTo(b.At(0.48, -0.2), b.At(0.6, 0.1));
      });
    }
    if (shape == S::Cat && !mono) {
      const Pen barbel = b.Stroke(body, 0.012 * W, Pen::Cap::Flat);
      for (int i = 0; i < 2; ++i) {
        const double y0 = 0.58 + 0.1 * i;
        b.Curve(b.At(0.05, y0), b.At(-0.06, y0 + 0.08), b.At(-0.04, y0 + 0.22), barbel);
      }
    }
    if (!mono)
      b.Curve(b.At(L + 0.26, 0.22), b.At(L + 0.3, 0.5), b.At(L + 0.26, 0.78),
              b.Stroke(0xFF000000u, 0.012 * W, Pen::Cap::Flat, 0.18));
  }

  if (!mono) {
    const QPointF eye = b.At(E.x(), E.y());
    b.Circle(eye, e, 0xFFFFFFFFu);
    // The shift is towards the head for both directions, because the mirroring transform flips it
    // too. 0.15 + 0.58 is below 1, so the pupil stays inside the white.
    b.Circle(eye - QPointF(0.15 * e, 0), 0.58 * e, Pupil);
    if (shape == S::Flat) {
      const QPointF second = eye + QPointF(0.06 * W, -0.12 * H);
      b.Circle(second, e, 0xFFFFFFFFu);
      b.Circle(second, 0.58 * e, Pupil);
    }
  }
}

}  // namespace Pylonar::Play::Fish
