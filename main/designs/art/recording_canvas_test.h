// A canvas that records what a painter draws, in the coordinates of the canvas (pushed
// transforms applied), with the colours as drawn (pushed opacities applied), and keeps the
// depth of its stack so a test can check that every push was popped.
#pragma once

#include <algorithm>
#include <filesystem>
#include <functional>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <QImage>
#include <QPainter>

#include "main/designs/art/canvas.h"

namespace Pylonar::Tests {

struct Drawn {
  enum class Kind { Rect, Ellipse, Line, Path, Text, Image };
  Kind kind;
  QRectF bounds;                    // in canvas coordinates
  std::optional<uint32_t> fill;     // effective ARGB of a solid fill (first stop of a gradient)
  std::optional<uint32_t> stroke;   // effective ARGB of the pen
  Designs::Brush::Kind fillKind = Designs::Brush::Kind::Solid;
  double penWidth = 0;
  double radius = 0;
  QPainterPath path;                // the outline in canvas coordinates
  QString text;                     // as shown (cut)
  std::vector<std::pair<double, uint32_t>> stops;  // a gradient's stops, as drawn
  std::vector<double> dashes;       // the pen's dash pattern
  Designs::Pen::Cap cap = Designs::Pen::Cap::Flat;
  // Pictures: the picture's cache key, the source rectangle and the opacity drawn at.
  qint64 image = 0;
  QRectF source;
  double opacity = 1;
};

class RecordingCanvas final : public Designs::Canvas {
 public:
  std::vector<Drawn> drawn;
  int depth = 0, deepest = 0, clips = 0;
  std::vector<QPainterPath> clipPaths;  // in canvas coordinates

  void Rect(const QRectF& r, double radius, const Designs::Brush* f, const Designs::Pen* s) override {
    QPainterPath p;
    p.addRect(r);
    Add(Drawn::Kind::Rect, p, f, s, radius);
  }
  void Ellipse(const QRectF& r, const Designs::Brush* f, const Designs::Pen* s) override {
    QPainterPath p;
    p.addEllipse(r);
    Add(Drawn::Kind::Ellipse, p, f, s);
  }
  void Line(QPointF a, QPointF b, const Designs::Pen& pen) override {
    QPainterPath p(a);
    p.lineTo(b);
    Add(Drawn::Kind::Line, p, nullptr, &pen);
  }
  void Path(const QPainterPath& path, const Designs::Brush* f, const Designs::Pen* s) override {
    Add(Drawn::Kind::Path, path, f, s);
  }
  void Text(const QString& text, const QFont& font, QPointF centre, uint32_t colour, double maxWidth) override {
    if (text.isEmpty()) return;
    QString shown = Designs::PainterCanvas::Elided(text, font, maxWidth);
    QPainterPath p;
    p.addRect(Designs::PainterCanvas::BoxOf(shown, font, centre));
    Designs::Brush b = Designs::Brush::Solid(colour);
    Add(Drawn::Kind::Text, p, &b, nullptr);
    drawn.back().text = shown;
  }
  void Image(const QImage& image, const QRectF& source, const QRectF& target) override {
    QPainterPath p;
    p.addRect(target);
    Add(Drawn::Kind::Image, p, nullptr, nullptr);
    drawn.back().image = image.cacheKey();
    drawn.back().source = source;
    drawn.back().opacity = Top().o;
  }
  void PushTransform(const QTransform& t) override { Push({t * Top().t, Top().o}); }
  void PushClip(const QPainterPath& clip) override {
    ++clips;
    clipPaths.push_back(Top().t.map(clip));
    Push(Top());
  }
  void PushOpacity(double o) override { Push({Top().t, Top().o * std::clamp(o, 0.0, 1.0)}); }
  void Pop() override {
    --depth;
    if (stack_.size() > 1) stack_.pop_back();
  }

  // What was drawn filled with a colour (exact ARGB as drawn).
  std::vector<Drawn> FilledWith(uint32_t argb) const {
    std::vector<Drawn> out;
    for (const auto& d : drawn)
      if (d.fill == argb) out.push_back(d);
    return out;
  }
  // The union of all bounds.
  QRectF Extent() const {
    QRectF r;
    for (const auto& d : drawn) r = r.united(d.bounds);
    return r;
  }

 private:
  struct State {
    QTransform t;
    double o = 1;
  };
  const State& Top() const { return stack_.back(); }
  void Push(State s) {
    stack_.push_back(s);
    deepest = std::max(deepest, ++depth);
  }
  static uint32_t Times(uint32_t argb, double o) {
    return (argb & 0x00FFFFFFu) | (uint32_t(double(argb >> 24) * o) << 24);
  }
  void Add(Drawn::Kind k, const QPainterPath& p, const Designs::Brush* f, const Designs::Pen* s, double radius = 0) {
    QPainterPath mapped = Top().t.map(p);
    Drawn d{k, mapped.boundingRect(), std::nullopt, std::nullopt, Designs::Brush::Kind::Solid, 0, radius, mapped};
    if (f) {
      d.fill = Times(f->Effective(), Top().o);
      d.fillKind = f->kind;
      for (const auto& [at, colour] : f->stops) d.stops.emplace_back(at, Times(Times(colour, f->opacity), Top().o));
    }
    if (s) {
      d.stroke = Times(s->Effective(), Top().o);
      d.penWidth = s->width;
      d.dashes = s->dashes;
      d.cap = s->cap;
    }
    drawn.push_back(d);
  }
  std::vector<State> stack_{State{}};
};

// What was drawn, as comparable (kind, bounds, fill or else stroke) triples.
inline std::vector<std::tuple<int, QRectF, uint32_t>> Shapes(const RecordingCanvas& c) {
  std::vector<std::tuple<int, QRectF, uint32_t>> out;
  for (const auto& d : c.drawn) out.emplace_back(int(d.kind), d.bounds, d.fill.value_or(d.stroke.value_or(0)));
  return out;
}

// A picture of `size` drawn over a background, kept in shots/ for a person to look at.
inline QImage RenderPicture(const std::function<void(Designs::Canvas&)>& draw, QSize size, uint32_t background,
                            const std::string& name) {
  QImage img(size, QImage::Format_ARGB32_Premultiplied);
  img.fill(background);
  {
    QPainter p(&img);
    Designs::PainterCanvas c(p);
    draw(c);
  }
  std::filesystem::create_directories("shots");
  img.save(QString::fromStdString("shots/" + name + ".png"));
  return img;
}

// A scene of the 220-unit space drawn at twice its size over a background, kept in shots/ for a
// person to look at.
inline QImage RenderScene(const std::function<void(Designs::Canvas&)>& draw, uint32_t background,
                          const std::string& name) {
  QImage img(440, 440, QImage::Format_ARGB32_Premultiplied);
  img.fill(background);
  {
    QPainter p(&img);
    p.scale(2, 2);
    Designs::PainterCanvas c(p);
    draw(c);
  }
  std::filesystem::create_directories("shots");
  img.save(QString::fromStdString("shots/" + name + ".png"));
  return img;
}

}  // namespace Pylonar::Tests
