// What the helper draws over the other PC's picture: free-hand strokes and shapes (arrow,
// box, oval) in four colours, sent to the other side and drawn here with a white halo,
// fading out after four seconds unless kept. Older hosts (version 1) get plain points only.
// UI thread only.
#pragma once

#include <QColor>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

class QPainter;
class QWidget;

namespace Pylonar::Companion {

class SupportHelper;

class HelperInk {
 public:
  static constexpr size_t MaxPoints = 4000;
  static constexpr size_t MaxShapes = 64;
  static constexpr int64_t VisibleMs = 2800;
  static constexpr int64_t GoneMs = 4000;
  static constexpr int64_t RippleMs = 1200;
  static constexpr int64_t ShapeGapMs = 50;
  static constexpr double ShapeStart = 0.006;
  static constexpr int Colours = 4;

  struct InkPoint {
    double X = 0, Y = 0;
    int64_t At = 0;
    bool Starts = false;
    int Stroke = 0, Colour = 0;
    bool Kept = false;
  };
  struct Shape {
    int Stroke = 0;
    std::string Tool;
    double X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;
    int Colour = 0;
    bool Kept = false;
    int64_t At = 0;
  };

  // The tools: the pen (an empty text) and the channel's shape kinds.
  static const std::vector<std::string>& Tools();
  static QColor ColourFor(int index, double opacity);
  // How visible a mark made at `at` is at `now` (1 while kept).
  static double Alpha(int64_t at, bool kept, int64_t now);

  void Begin(SupportHelper& session, double x, double y);
  void Move(SupportHelper& session, double x, double y);
  void End(SupportHelper& session, double x, double y);
  // Clears both sides (the other side only from version 2 on).
  void Clear(SupportHelper& session);
  void ClearLocal();
  bool IsAnimating(int64_t now) const;
  // Drops marks that faded out, then draws the rest over the picture at (x, y, w, h).
  void Render(QPainter& p, double x, double y, double w, double h, int64_t now);
  // The ink buttons of the toolbar: tools, colours, keeping and clearing.
  QWidget* BuildBar(bool compact, std::function<void()> onChanged, std::function<void()> onClear);

  std::string Tool = {};
  int Colour = 0;
  bool Kept = false;
  const std::deque<InkPoint>& Points() const { return points_; }
  const std::deque<Shape>& Shapes() const { return shapes_; }

 private:
  std::string EffectiveTool(const SupportHelper& session) const;
  void AddPoint(SupportHelper& session, double x, double y, bool starts);
  void UpdateShape(SupportHelper& session, double x, double y, bool final);
  void Expire(int64_t now);

  int strokes_ = 0;
  bool shapeStarted_ = false, shapeSent_ = false;
  double startX_ = 0, startY_ = 0;
  int64_t lastShape_ = INT64_MIN / 2;
  std::deque<InkPoint> points_;
  std::deque<Shape> shapes_;
};

}  // namespace Pylonar::Companion
