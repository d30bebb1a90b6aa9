// The steps of a connection drawn in the selected design's look: a row of markers or pills
// with connectors and labels, the design-art row (markers painted by the design, labels
// underneath), the yarn track, the typed line, the comet track or the liquid bar. The control
// draws everything itself and repaints every 33 ms of the program clock while it is shown, so
// the current step's marker moves and the progress looks glide. UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

#include "main/designs/connecting/animated.h"

class QPainter;

namespace Pylonar::UI {

class ConnectStepsLook : public Animated {
 public:
  enum class Kind { Row, ArtRow, Yarn, Liquid, Comet, TypedLine };

  ConnectStepsLook(std::optional<std::string> design, std::vector<QString> labels, QColor accent,
                   QWidget* parent = nullptr);

  // The look a design gets, and the control's height for it (58, 42, 36, 24 or 30).
  static Kind KindOf(const std::optional<std::string>& design);
  static int HeightOf(Kind kind);
  Kind GetKind() const { return kind_; }

  void SetStep(int index);
  int Current() const { return current_; }
  const std::vector<QString>& Labels() const { return labels_; }

  // Seconds since the control was built, and since the current step began.
  double Age() const;
  double StepAge() const;

  // Advances the smoothed progress of the bar looks to now and returns it.
  double BarSmoothed(int n);
  // The targets the looks move towards.
  static double BarTarget(int current, int n);
  static double YarnTarget(int current, int n, double stepAge);
  // Characters of the current label the typed line shows.
  static int TypedCount(int length, double stepAge);
  // The typed line's caret opacity.
  static double CaretOpacity(int typed, int length, double age);

  // The smoothed progresses (-1 until first drawn) and the bar's last smoothing tick.
  double TrackProgress = -1.0;
  double BarProgress = -1.0;
  int64_t BarTick = 0;

  // Colours shared by every look.
  static const QColor Bright, Muted, Dim;

  QSize sizeHint() const override { return {364, height()}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  struct Text {
    QString text;
    QColor colour;
    QFont font;
    double width = 0;      // without trailing white space
    double advance = 0;    // with it
    double height = 0, ascent = 0;
  };
  Text MakeText(const QString& text, QColor colour, bool bold, double size = 12.5,
                const QString& family = {}, double opacity = 1.0) const;
  static void Draw(QPainter& p, const Text& t, double x, double y);
  Text StepLabel(int i) const;
  bool Is(const char* id) const;

  void DrawRow(QPainter& p);
  void DrawMarker(QPainter& p, QPointF c, int i);
  void DrawPill(QPainter& p, QRectF r, int i);
  void DrawStar(QPainter& p, QPointF c, int i);
  void DrawBlossom(QPainter& p, QPointF c, int i);
  void DrawLeaf(QPainter& p, QPointF c, int i);
  void DrawSunrise(QPainter& p, QPointF c, int i);
  void DrawDiamond(QPainter& p, QPointF c, int i);
  void DrawDrawnPill(QPainter& p, QRectF r, int i);
  void DrawGradientPill(QPainter& p, QRectF r, int i);
  void DrawGlassPill(QPainter& p, QRectF r, int i);
  void DrawArtRow(QPainter& p);
  void DrawYarnTrack(QPainter& p);
  void DrawTypedLine(QPainter& p);
  void DrawCometTrack(QPainter& p);
  void DrawLiquidBar(QPainter& p);
  void DrawBarLabels(QPainter& p);

  std::string design_;
  bool hasDesign_;
  std::vector<QString> labels_;
  QColor accent_;
  Kind kind_;
  int current_ = 0;
  int64_t created_, stepStarted_;
};

}  // namespace Pylonar::UI
