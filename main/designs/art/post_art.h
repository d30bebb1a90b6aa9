// The post design's painter: envelopes with airmail stripes, postcards and round postmarks
// with the day's date, and the design's hooks built from them: a grained backdrop with an
// airmail border, an envelope preview, a letter flying along a dashed route to be franked,
// postmark step markers and two title marks.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QPainterPath>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QTransform>

#include "main/designs/art/canvas.h"

class QWidget;

namespace Pylonar::Designs {

class PostArt {
 public:
  static constexpr uint32_t Stripe1 = 0xFFE2463Fu, Stripe2 = 0xFF2F5FB3u, Paper = 0xFFFBF6EAu, Ink = 0xFF4A4036u,
                            SealInk = 0xFFFBF6EAu;
  static constexpr const char* DateFamily = "DejaVu Sans";
  static constexpr const char* Caption = "PYLONAR";
  static uint32_t MarkColour(bool light) { return light ? 0xFF3A5C8Au : 0xFF9FB4D6u; }
  static const QPainterPath& Glyph();
  static const std::vector<QPointF>& FlightPath();

  // The local date as the postmarks print it.
  static QString TodayText();
  static QTransform ScaleAbout(QPointF centre, double factor);
  // 1 − (1 − p)³ of p = (value − start) / (end − start) clamped to 0..1.
  static double EaseOut(double value, double start, double end);
  // count + 1 points of the cubic curve.
  static std::vector<QPointF> CurveOf(QPointF p0, QPointF p1, QPointF p2, QPointF p3, int count);

  static void DrawGlyph(Canvas& c, QPointF centre, double size, std::optional<uint32_t> colour, double opacity);
  static void DrawEnvelope(Canvas& c, QPointF centre, double width, double angle, double seal, double flap,
                           double opacity);
  static void DrawPostcard(Canvas& c, QPointF centre, double width, double angle, double opacity);
  static void DrawPostmark(Canvas& c, QPointF centre, double radius, uint32_t colour, const QString& caption,
                           const QString& date, double opacity, double angle, bool bars);

  // Neighbours.
  static void DrawBackdrop(Canvas& c, QSizeF size, bool light);
  static void DrawMini(Canvas& c, QSizeF size, bool light);
  // caption: the title of the card being connected (the default caption when empty).
  static void DrawConnectScene(Canvas& c, double seconds, bool terminal, const QString& caption);
  static void DrawStepMark(Canvas& c, QPointF centre, int index, int current, double seconds);
  // Two new controls: the post glyph and a stamped envelope.
  static std::vector<QWidget*> TitleMarks();
};

}  // namespace Pylonar::Designs
