// The cover cropper: a chosen picture under a 240 x 360 frame (the shelf's 2:3 cover), dragged
// to place it and zoomed with the wheel (1x to 6x, never leaving the frame uncovered); the part
// inside the frame is cut out as a JPEG. UI thread only.
#pragma once

#include <optional>
#include <string>

#include <QImage>
#include <QPoint>
#include <QRectF>
#include <QWidget>

#include "main/serve/media/pictures.h"

class QWidget;

namespace Pylonar::UI {

// Where the picture lies under the frame, and which of its pixels the frame holds.
struct CropView {
  static constexpr double FrameWidth = 240, FrameHeight = 360;
  static constexpr double MinZoom = 1, MaxZoom = 6, ZoomStep = 1.1;

  double width = 0, height = 0;
  // The scale at which the picture just covers the frame.
  double baseScale = 1;
  double zoom = 1;
  // The picture's centre from the frame's centre, in frame pixels.
  double offsetX = 0, offsetY = 0;

  static CropView For(double pictureWidth, double pictureHeight);
  double Scale() const { return baseScale * zoom; }
  // Moves the picture by the pointer's movement; it stops where its edge meets the frame's.
  void Pan(double dx, double dy);
  // One wheel step: up zooms in, down out.
  void Wheel(int delta);
  // The picture's place in the frame.
  QRectF Placed() const;
  // The frame's rectangle in picture pixels.
  Media::Rect Source() const;
  // Rounded to the nearest integer, halves to even; not a number gives 0 and values beyond the
  // 32-bit range its ends.
  static int RoundSaturated(double v);

 private:
  void Clamp();
};

// The frame: the picture on black, dragged and zoomed by the pointer.
class CropCanvas : public QWidget {
 public:
  explicit CropCanvas(QImage picture, QWidget* parent = nullptr);
  const CropView& View() const { return view_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;

 private:
  QImage picture_;
  CropView view_;
  bool dragging_ = false;
  QPointF last_;
};

class CoverCropper {
 public:
  // Opens the cropper over `owner` for the picture in `bytes`; the JPEG of the framed part when
  // the person uses it. None when cancelled, or when the picture could not be read, is smaller
  // than 16 pixels either way or could not be cut: then `failed` is set.
  static std::optional<std::string> CropCover(QWidget* owner, const std::string& bytes, const QString& subtitle,
                                              bool* failed = nullptr);
};

}  // namespace Pylonar::UI
