/*
 * Holds the table of background tints and paints them. LayersOf turns a design and colour mode
 * into a list of layers, Current does so for the look in use, and Paint lays such a list over a
 * rectangle in list order, later layers on top. Positions and sizes are stored as fractions of the
 * rectangle, so one table serves every size. View keeps a fixed list and paints it through a
 * rounded clip.
 */
#include "main/designs/splash/design_wash.h"

#include <QLinearGradient>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

#include "main/kit/look.h"
#include "main/kit/ui.h"

namespace Pylonar::UI {

namespace {
using Layer = DesignWash::Layer;
using Wash = DesignWash::Wash;

// A gradient carries its strength in the alpha of its colour texts (#AARRGGBB), and Paint does not
// apply the layer's opacity to it. For crt in light mode the tint runs from alpha 0x14, about 8 %,
// to 0.
Layer G2(const char* top, const char* bottom) { return {Layer::Gradient, std::nullopt, {0, 1}, {top, bottom}, 1}; }
Layer G3(const char* a, const char* b, const char* c, double p) { return {Layer::Gradient, std::nullopt, {0, p, 1}, {a, b, c}, 1}; }
// Centre and radii are fractions of the rectangle's width and height. The centre may lie on an
// edge and a radius may exceed 1; Paint fills only the rectangle, so the rest is cut off.
Layer R(double cx, double cy, double rx, double ry, double a, const char* colour) {
  return {Layer::Glow, std::string(colour), {cx, cy, rx, ry}, {}, a};
}
// Without a colour text the layer's colour stays unset and Paint uses its fallback, as the ribbons
// band does.
Layer B(double f, double a, const char* colour = nullptr) {
  return {Layer::TopBand, colour ? std::optional<std::string>(colour) : std::nullopt, {f}, {}, a};
}
// x is the stripe's left edge and w its width, both as fractions of the rectangle's width before
// turning; a positive angle turns it clockwise.
Layer S(double x, double w, double angle, double a, const char* colour) {
  return {Layer::Stripe, std::string(colour), {x, w, angle}, {}, a};
}

bool OneOf(const std::string& id, std::initializer_list<const char*> names) {
  return std::any_of(names.begin(), names.end(), [&](const char* n) { return id == n; });
}

// fromRgba keeps the alpha byte, which QColor's constructor from a plain QRgb would ignore.
QColor Q(uint32_t argb) { return QColor::fromRgba(argb); }
}  // namespace

// Names are compared whole and the first match returns. The order within each list matters, since
// it is the painting order.
Wash DesignWash::LayersOf(const std::string& d, bool light) {
  if (d == "crt") return light ? Wash{G2("#14E9F5EE", "#00E9F5EE")} : Wash{G2("#1A39FF8A", "#0039FF8A")};
  if (d == "post") return light ? Wash{G2("#18F3E2C0", "#00F3E2C0")} : Wash{G2("#16C9A25B", "#00C9A25B")};
  if (d == "metro") return light ? Wash{G2("#14FFCE3A", "#00FFCE3A")} : Wash{G2("#12FFCE3A", "#00FFCE3A")};
  if (d == "fishing") return light ? Wash{G2("#1E8FD3F5", "#003FA7D6")} : Wash{G2("#1A3FA7D6", "#001F6FB5")};
  if (d == "dan") return light ? Wash{G2("#162F8A6E", "#00FF6B5A")} : Wash{G2("#182F8A6E", "#00C9402E")};
  if (d == "sea") return light ? Wash{G3("#2A8FD3F5", "#143FA7D6", "#00FFFFFF", 0.5)}
                               : Wash{G3("#2A3FA7D6", "#141F6FB5", "#00000000", 0.45)};
  if (d == "camp") return light ? Wash{G2("#18F29A5B", "#00F29A5B")}
                                : Wash{G2("#1AF29A5B", "#00F29A5B"), R(0.75, 1, 0.7, 0.3, 0.12, "#FFB15C")};
  if (d == "neon")
    return light ? Wash{R(0.85, 0, 0.6, 0.22, 0.3, "#FF4FD8")}
                 : Wash{R(0.85, 0.02, 0.6, 0.22, 0.14, "#FF4FD8"), R(0.08, 0, 0.5, 0.2, 0.08, "#4FD8FF")};
  if (d == "garland")
    return light ? Wash{R(0.9, 0, 0.8, 0.45, 0.35, "#FF6B5A")}
                 : Wash{R(0.9, 0, 0.8, 0.45, 0.12, "#FF6B5A"), R(0.1, 1, 0.9, 0.5, 0.3, "#2F8A4E")};
  if (d == "arcade") return {R(0.85, 0, 0.6, 0.22, light ? 0.35 : 0.18, "#7DF9FF")};
  if (d == "pet") return {R(0.9, 0, 0.8, 0.45, light ? 0.35 : 0.2, "#FFC27A")};
  if (d == "ribbons") return {B(0.35, light ? 0.1 : 0.16)};
  if (d == "worldtrip")
    return light ? Wash{G2("#146FC3FF", "#006FC3FF"), R(0.85, 0.02, 0.6, 0.16, 0.18, "#FFD36B")}
                 : Wash{G2("#166FC3FF", "#006FC3FF"), R(0.85, 0.02, 0.6, 0.16, 0.12, "#FFD36B")};
  if (d == "plant")
    return light ? Wash{G2("#148EE07A", "#008EE07A"), R(0.85, 0.02, 0.6, 0.16, 0.25, "#FFE27A")}
                 : Wash{G2("#168EE07A", "#008EE07A"), R(0.85, 0.02, 0.6, 0.16, 0.1, "#FFE27A")};
  if (d == "adventure")
    return light ? Wash{G2("#14FFD36B", "#00FFD36B"), R(0.85, 0.02, 0.6, 0.16, 0.16, "#FFB15C")}
                 : Wash{G2("#16FFD36B", "#00FFD36B"), R(0.85, 0.02, 0.6, 0.16, 0.12, "#FFB15C")};
  if (d == "cat")
    return light ? Wash{S(0.52, 0.12, 24, 0.5, "#FFE3C2"), S(0.7, 0.09, 24, 0.4, "#FFE3C2")}
                 : Wash{R(0.88, 0.04, 0.6, 0.35, 0.12, "#FFC27A")};
  if (d == "bughunt")
    return light ? Wash{G2("#14B5E36B", "#00B5E36B"), R(0.08, 0, 0.7, 0.2, 0.35, "#FFF3B0")}
                 : Wash{G2("#16B5E36B", "#00B5E36B"), R(0.5, 0, 0.5, 0.12, 0.08, "#FFF3B0")};
  if (d == "fossildig")
    return light ? Wash{G2("#16D9B38C", "#00D9B38C"), R(0.5, 0, 0.6, 0.18, 0.3, "#FFE8C8")}
                 : Wash{G2("#18D9B38C", "#00D9B38C"), R(0.5, 0, 0.5, 0.14, 0.09, "#FFE8C8")};
  if (d == "sunrise") return {R(1, 0, 1.1, 0.8, light ? 0.35 : 0.22, "#FFB86B")};
  if (d == "night") return {R(0.85, 0, 0.9, 0.7, light ? 0.14 : 0.28, "#6F7BFF")};
  if (OneOf(d, {"spring", "summer", "drift", "candy", "badges", "new-year"})) {
    // The last arm serves new-year, so a name added to the list above without an arm of its own
    // would get that colour too.
    const char* colour = d == "spring"  ? "#FFB3CF"
                         : d == "summer" ? "#FFD24A"
                         : d == "drift"  ? "#E3B04F"
                         : d == "candy"  ? "#FF8FC7"
                         : d == "badges" ? "#FF8FC7"
                                         : "#FFD24A";
    return {R(0.88, 0, 0.7, 0.3, light ? 0.3 : 0.16, colour)};
  }
  if (d == "snow") return light ? Wash{B(0.4, 0.8, "#EAF3FF")} : Wash{B(0.45, 0.45, "#6F8FC0")};
  if (d == "leaves") return light ? Wash{B(0.32, 0.16, "#E3B04F")} : Wash{B(0.32, 0.45, "#8F5A1C")};
  if (d == "blossom")
    return light ? Wash{B(0.3, 1.0, "#FFE6EF"), R(0.88, 0.18, 0.6, 0.4, 0.55, "#FFE6EF"), R(0.7, 0.06, 0.4, 0.26, 0.5, "#FFC2D6")}
                 : Wash{B(0.3, 0.2, "#C2507A"), R(0.88, 0.18, 0.6, 0.4, 0.25, "#C2507A"), R(0.7, 0.06, 0.4, 0.26, 0.2, "#FFC2D6")};
  if (d == "orbit") {
    const bool l = light;
    return {R(0.85, 0.06, 0.5, 0.26, l ? 0.22 : 0.3, "#9AA8FF"), R(0.1, 0.02, 0.45, 0.24, l ? 0.2 : 0.18, "#FF8FC7"),
            R(0.3, 1, 0.6, 0.3, l ? 0.12 : 0.14, "#7FE0D0")};
  }
  if (d == "butterfly")
    return light ? Wash{R(0.2, 0, 0.55, 0.28, 0.28, "#C5A8FF"), R(0.85, 0.04, 0.55, 0.3, 0.25, "#FFD6E8"),
                        R(0.55, 0.14, 0.4, 0.2, 0.22, "#A6D8F4")}
                 : Wash{R(0.2, 0, 0.55, 0.28, 0.2, "#C5A8FF"), R(0.85, 0.04, 0.55, 0.3, 0.26, "#FF8FC7"),
                        R(0.55, 0.14, 0.4, 0.2, 0.1, "#A6D8F4")};
  // Reached by designs without a wash as well as by unknown names; an empty list paints nothing.
  return {};
}

Wash DesignWash::Current() {
  auto look = Look::Current();
  return LayersOf(look->Design(), look->IsLight());
}

// Replaces the alpha byte and leaves the colour bytes alone, so any alpha already in argb is lost.
// An opacity of 0.16 gives 40.8, hence 41; 0.5 gives 127.5, which rounds to the even 128; values
// outside 0 to 1 are clamped first.
uint32_t DesignWash::WithOpacity(uint32_t argb, double opacity) {
  const double a = std::nearbyint(std::clamp(opacity, 0.0, 1.0) * 255);
  return (argb & 0x00FFFFFFu) | (uint32_t(std::min(a, 255.0)) << 24);
}

// Saves and restores the painter, so the caller's pen and transform survive. Each layer is drawn
// by its kind, and layers blend over what is already there.
void DesignWash::Paint(QPainter& p, const QRectF& r, const Wash& wash, uint32_t fallback) {
  p.save();
  p.setPen(Qt::NoPen);
  for (const Layer& l : wash) {
    uint32_t base = fallback;
    // A colour text that does not parse ends in the fallback as well, just like a missing one.
    if (l.colour) base = Ui::ParseColour(*l.colour).value_or(fallback);
    // A number missing from a short list reads as 0 instead of running past its end; a band
    // without numbers therefore has no height.
    auto n = [&](size_t i) { return i < l.numbers.size() ? l.numbers[i] : 0.0; };
    switch (l.kind) {
      case Layer::TopBand: {
        const QRectF band(r.x(), r.y(), r.width(), r.height() * n(0));
        QLinearGradient g(band.topLeft(), band.bottomLeft());
        g.setColorAt(0, Q(WithOpacity(base, l.opacity)));
        // The same colour at alpha 0, so the band fades out without shifting in hue.
        g.setColorAt(1, Q(WithOpacity(base, 0)));
        p.fillRect(band, g);
        break;
      }
      case Layer::Glow: {
        const double rx = n(2) * r.width(), ry = n(3) * r.height();
        // Written as negated comparisons so that NaN is turned away along with zero and negative
        // radii; rx is a divisor below.
        if (!(rx > 0) || !(ry > 0)) break;
        const QPointF c(r.x() + n(0) * r.width(), r.y() + n(1) * r.height());
        // A circle of radius rx stretched to ry about the centre.
        QRadialGradient g(QPointF(0, 0), rx);
        g.setColorAt(0, Q(WithOpacity(base, l.opacity)));
        g.setColorAt(1, Q(WithOpacity(base, 0)));
        QBrush b(g);
        // The scale acts before the translation, so the circle is stretched about its own centre
        // and then moved. For camp's dark glow on a 100 × 100 rectangle, rx is 70 and ry 30, so
        // heights shrink by 30/70 and the centre lands at (75, 100).
        b.setTransform(QTransform::fromTranslate(c.x(), c.y()).scale(1, ry / rx));
        p.fillRect(r, b);
        break;
      }
      case Layer::Gradient: {
        QLinearGradient g(QPointF(r.center().x(), r.top()), QPointF(r.center().x(), r.bottom()));
        // Stops pair up by index, so surplus entries in the longer list are ignored.
        const size_t count = std::min(l.colours.size(), l.numbers.size());
        for (size_t j = 0; j < count; ++j)
          g.setColorAt(std::clamp(l.numbers[j], 0.0, 1.0), Q(Ui::ParseColour(l.colours[j]).value_or(0)));
        // A QGradient without stops falls back to black to white, so nothing is filled when there
        // are none.
        if (count > 0) p.fillRect(r, g);
        break;
      }
      case Layer::Stripe: {
        const QPointF c = r.center();
        // A save of its own, so that the turn does not carry over to the layers after this one.
        p.save();
        // Moving the centre to the origin, turning and moving back makes the stripe rotate about
        // the middle of the rectangle, not its corner.
        p.translate(c);
        p.rotate(n(2));
        p.translate(-c);
        QColor colour = Q(base);
        // Here the opacity multiplies the colour's own alpha, whereas band and glow replace it.
        colour.setAlphaF(colour.alphaF() * std::clamp(l.opacity, 0.0, 1.0));
        // The stripe reaches 0.8 of the height either way from the centre, so that it still
        // crosses the top and bottom edges once turned: at 24 degrees that is 0.8 × cos 24°, about
        // 0.73, where 0.5 is needed. The excess is not clipped here.
        p.fillRect(QRectF(r.x() + r.width() * n(0), c.y() - 0.8 * r.height(), r.width() * n(1), 1.6 * r.height()), colour);
        p.restore();
        break;
      }
      // The kind is a plain int, so a value outside the enum is possible; such a layer is skipped.
      default: break;
    }
  }
  p.restore();
}

DesignWash::View::View(Wash wash, uint32_t fallback, double radius, QWidget* parent)
    : QWidget(parent), wash_(std::move(wash)), fallback_(fallback), radius_(radius) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void DesignWash::View::paintEvent(QPaintEvent*) {
  if (width() < 1 || wash_.empty()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r(0, 0, width(), height());
  if (radius_ > 0) {
    // The corner scale is read at each paint, so a changed scale takes effect with the next
    // repaint: a radius of 16 becomes 4 at scale 0.25.
    const double cr = radius_ * Look::CornerScale();
    QPainterPath clip;
    clip.addRoundedRect(r, cr, cr);
    p.setClipPath(clip);
  }
  Paint(p, r, wash_, fallback_);
}

}  // namespace Pylonar::UI
