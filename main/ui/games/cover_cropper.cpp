/*
 * Lets the person choose which part of a picture becomes the cover, then cuts that part out.
 * CropView holds the geometry as a scale and a centre offset, and clamps after each change so the
 * frame stays covered. CropCanvas turns pointer events into Pan and Wheel calls and paints the
 * result. CropCover decodes the bytes for the preview, runs the dialog, and cuts the original
 * bytes with the rectangle that the view reports.
 */
#include "main/ui/games/cover_cropper.h"

#include <algorithm>
#include <cfenv>
#include <climits>
#include <cmath>

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "main/base/app.h"
#include "main/ui/games/cover_picture.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"

namespace Pylonar::UI {

// ---- The arithmetic ----

CropView CropView::For(double pictureWidth, double pictureHeight) {
  CropView v;
  v.width = pictureWidth;
  v.height = pictureHeight;
  // The larger ratio covers both sides: 480 x 360 gives max(360 / 360, 240 / 480) = 1. Both sides
  // must be above zero; CropCover's size check sees to that.
  v.baseScale = std::max(FrameHeight / pictureHeight, FrameWidth / pictureWidth);
  return v;
}

void CropView::Clamp() {
  const double s = Scale();
  // Half the overhang is the room each way: 480 at scale 1 leaves (480 - 240) / 2 = 120. The floor
  // of 0 keeps the clamp's limits in order when rounding makes the overhang slightly negative.
  const double roomX = std::max(0.0, (s * width - FrameWidth) / 2);
  const double roomY = std::max(0.0, (s * height - FrameHeight) / 2);
  offsetX = std::clamp(offsetX, -roomX, roomX);
  offsetY = std::clamp(offsetY, -roomY, roomY);
}

void CropView::Pan(double dx, double dy) {
  offsetX += dx;
  offsetY += dy;
  Clamp();
}

void CropView::Wheel(int delta) {
  zoom = std::clamp(delta > 0 ? zoom * ZoomStep : zoom / ZoomStep, MinZoom, MaxZoom);
  // Zooming out shrinks the room, so an offset that was allowed before may now uncover an edge.
  Clamp();
}

QRectF CropView::Placed() const {
  const double s = Scale();
  return {(FrameWidth - s * width) / 2 + offsetX, (FrameHeight - s * height) / 2 + offsetY, s * width, s * height};
}

int CropView::RoundSaturated(double v) {
  if (std::isnan(v)) return 0;
  // The default rounding mode rounds halves to even.
  const double r = std::nearbyint(v);
  // Checked before the cast, because converting an out-of-range double to int is undefined.
  if (r >= 2147483648.0) return INT_MAX;
  if (r < -2147483648.0) return INT_MIN;
  return static_cast<int>(r);
}

Media::Rect CropView::Source() const {
  const double s = Scale();
  const QRectF at = Placed();
  // Undoes the placement: a left edge at -120 with scale 1 starts the cut at pixel 120. At scale 2
  // the frame spans 120 x 180 pixels.
  return {RoundSaturated(-at.left() / s), RoundSaturated(-at.top() / s), RoundSaturated(FrameWidth / s),
          RoundSaturated(FrameHeight / s)};
}

// ---- The frame ----

CropCanvas::CropCanvas(QImage picture, QWidget* parent)
    : QWidget(parent), picture_(std::move(picture)), view_(CropView::For(picture_.width(), picture_.height())) {
  setObjectName("coverCropCanvas");
  setFixedSize(static_cast<int>(CropView::FrameWidth), static_cast<int>(CropView::FrameHeight));
  setCursor(Qt::SizeAllCursor);
}

void CropCanvas::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const double r = 10 * Look::CornerScale();
  QPainterPath clip;
  clip.addRoundedRect(QRectF(rect()), r, r);
  p.setClipPath(clip);
  p.fillRect(rect(), Qt::black);
  p.drawImage(view_.Placed(), picture_);
}

void CropCanvas::mousePressEvent(QMouseEvent* e) {
  dragging_ = true;
  last_ = e->position();
  e->accept();
}

void CropCanvas::mouseMoveEvent(QMouseEvent* e) {
  if (!dragging_) return;
  const QPointF at = e->position();
  view_.Pan(at.x() - last_.x(), at.y() - last_.y());
  // Follows the pointer even when Pan was stopped at an edge, so dragging back moves the picture
  // at once.
  last_ = at;
  update();
}

void CropCanvas::mouseReleaseEvent(QMouseEvent* e) {
  dragging_ = false;
  e->accept();
}

void CropCanvas::wheelEvent(QWheelEvent* e) {
  view_.Wheel(e->angleDelta().y());
  update();
  e->accept();
}

// ---- The dialog ----

std::optional<std::string> CoverCropper::CropCover(QWidget* owner, const std::string& bytes, const QString& subtitle,
                                                   bool* failed) {
  auto fail = [failed]() -> std::optional<std::string> {
    if (failed) *failed = true;
    return std::nullopt;
  };
  // Cleared first, so a cancelled dialog leaves it false and the caller can tell that from a
  // failure.
  if (failed) *failed = false;
  // The bytes are looked at before they are decoded.
  QImage picture = CoverPicture::Decode(bytes);
  if (picture.isNull() || picture.width() < Media::Pictures::MinSide || picture.height() < Media::Pictures::MinSide) {
    return fail();
  }

  auto* content = new QWidget;
  auto* v = new QVBoxLayout(content);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(10);
  auto* canvas = new CropCanvas(std::move(picture));
  v->addWidget(canvas, 0, Qt::AlignHCenter);
  v->addWidget(Ui::Text(Tr("끌어서 옮기고 휠로 확대하세요. 틀 안의 부분이 표지가 됩니다."), 12.5, Ui::SubTone, std::nullopt, true));

  Modal m(owner, Tr("그림 파일 고르기"), subtitle, QString(QChar(0x2702)), std::nullopt, 340);
  m.setObjectName("coverCropper");
  m.SetContent(content);
  m.AddButton(Tr("취소"), false);
  m.AddButton(Tr("이 부분 쓰기"), true);
  // Cancel and closing without an answer both end here.
  if (m.ShowModal() != std::optional<bool>(true)) return std::nullopt;

  try {
    // The canvas is read while the dialog holding it is still in scope.
    auto jpeg = Media::Pictures::CropPicture(bytes, canvas->View().Source());
    if (!jpeg) return fail();
    return jpeg;
  } catch (const std::exception& e) {
    // A throwing cut is logged and reported like any other failure instead of reaching the caller.
    Base::App::Log(std::string("Covers: the chosen picture could not be cut: ") + e.what());
    return fail();
  }
}

}  // namespace Pylonar::UI
