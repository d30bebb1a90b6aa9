// The drawn picture of a stream (after the presenter failed), the host's pointer in both modes,
// and the geometry that drawing, input and the pop-up windows share.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <QCursor>
#include <QImage>
#include <QWidget>

#include "main/companion/viewer/stream_decoder.h"

namespace Pylonar::Companion {
class PcStreamClient;
}
#include "main/companion/viewer/ui/pc_stream_pointer.h"

namespace Pylonar::Companion {

class PcStreamView;

// Where a w x h picture lands in a W x H area, centred and scaled to fit.
struct VideoRect {
  double scale = 1, left = 0, top = 0, width = 0, height = 0;
  bool Empty() const { return width <= 0 || height <= 0; }
};
VideoRect FitVideo(double areaW, double areaH, int pictureW, int pictureH);

// Wheel deltas in notches (120 units of the toolkit) become whole steps; the fraction waits
// for the next delta of the same sign (a change of direction drops it).
struct WheelSteps {
  double Rest = 0;
  int Add(double notches);
};

class PcStreamSurface : public QWidget {
 public:
  static constexpr int MaxPointerSide = 256;

  explicit PcStreamSurface(PcStreamView* view);
  ~PcStreamSurface() override;

  // Decoder thread: copies the picture into the frame and asks for one redraw.
  void OnPicture(int32_t width, int32_t height, const StreamDecoder::Copier& copy);
  // Client thread: the host's pointer as fractions of the picture.
  void SetPointer(double x, double y, bool visible);
  // A PNG of the host's pointer; false (ignored) when its header or picture is not usable.
  bool SetPointerImage(const std::vector<uint8_t>& png, int hotX, int hotY);
  // Whether a PNG header says a size of 1..256 on each side (the bytes at least 24 long).
  static bool PointerHeaderFits(const std::vector<uint8_t>& png);

  VideoRect CurrentVideoRect() const;
  // A point of the surface as fractions of the picture (the centre without a picture).
  std::pair<double, double> Normalize(QPointF p) const;
  std::pair<int32_t, int32_t> PixelSize() const;
  void UpdatePointerOverlay();
  QCursor MakeCursor() const;
  void SetCaptured(bool captured);
  bool Captured() const { return captured_; }
  void Dispose();

  // Read by the view and the tests.
  QImage FrameCopy() const;
  QSize FrameSize() const;
  int HotX() const { return hotX_; }
  int HotY() const { return hotY_; }
  const QImage& PointerImage() const { return pointerImage_; }
  PcStreamPointer& PointerWindow() { return pointer_; }
  // Whether the last paint scaled the picture with filtering.
  bool LastPaintFiltered() const { return lastFiltered_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  // The pointer in the absolute mode: moves, the three buttons and the wheel go to the PC as
  // fractions of the picture (nothing while captured or while the stream is not running).
  void mouseMoveEvent(QMouseEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;

 private:
  PcStreamClient* AbsoluteClient() const;
  void PostRedraw();

  PcStreamView* view_;
  mutable std::mutex frameLock_;
  QImage frame_;
  std::atomic<double> pointerX_{0.5}, pointerY_{0.5};
  WheelSteps wheelY_, wheelX_;
  std::atomic<bool> pointerVisible_{false};
  QImage pointerImage_;
  int hotX_ = 0, hotY_ = 0;
  std::atomic<int> updatePending_{0};
  bool captured_ = false;
  bool lastFiltered_ = false;
  PcStreamPointer pointer_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// One pop-up of the host shown as a still picture over the video; the pointer over it goes
// back to the host.
class PcStreamPopWin : public QWidget {
 public:
  PcStreamPopWin(PcStreamView* view, int id);
  ~PcStreamPopWin() override;
  int PopupId() const { return id_; }
  double RectX = 0, RectY = 0, RectW = 0, RectH = 0;
  // Base64 of an image file; false (the picture kept) when it does not decode.
  bool SetImage(const std::string& base64);
  void Place();
  // A point of the window as fractions of the host's picture.
  std::pair<double, double> HostPoint(QPointF p) const;
  const QImage& Picture() const { return picture_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;

 private:
  PcStreamView* view_;
  int id_;
  QImage picture_;
  WheelSteps wheel_;
};

}  // namespace Pylonar::Companion
