// The linked PC's pointer drawn over the presenter's window: a small top-level window of its
// own that never takes the focus and lets every click fall through. The picture is converted
// once per image (to premultiplied BGRA), scaled by nearest neighbour into a buffer that only
// grows (at most 512 x 512) and is cleared before reuse, and redrawn only when the size or the
// place changes.
#pragma once

#include <climits>
#include <cstdint>
#include <vector>

#include <QImage>
#include <QPointer>
#include <QWidget>

namespace Pylonar::Companion {

class PcStreamPointer {
 public:
  static constexpr int MaxSide = 512;
  static constexpr int32_t NoPlace = INT32_MIN;

  PcStreamPointer() = default;
  ~PcStreamPointer() { Dispose(); }
  PcStreamPointer(const PcStreamPointer&) = delete;
  PcStreamPointer& operator=(const PcStreamPointer&) = delete;

  // Places the image's top-left corner at (x, y) on the screen, scaled by `scale`, above
  // `owner` (none hides it).
  void Show(QWidget* owner, const QImage& image, int x, int y, double scale);
  void Hide();
  void Dispose();

  // The side on screen: image side x scale, rounded half to even, within 1..512.
  static int TargetSide(int side, double scale);
  // The image's pixels as premultiplied BGRA words (none when it is empty).
  static std::vector<uint32_t> PremultipliedBgra(const QImage& image);

  // Read by tests.
  bool Visible() const { return visible_; }
  QWidget* Window() const { return window_; }
  int PlacedX() const { return x_; }
  int PlacedY() const { return y_; }
  int PlacedWidth() const { return w_; }
  int PlacedHeight() const { return h_; }
  int CapacityWidth() const { return buffer_.width(); }
  int CapacityHeight() const { return buffer_.height(); }
  // The scaled picture (the buffer's top-left width x height part).
  const QImage& Buffer() const { return buffer_; }
  int Redraws() const { return redraws_; }

 private:
  bool Load(const QImage& image);
  bool MakeBuffer(int width, int height);
  void DestroyWindow();

  QImage image_;
  std::vector<uint32_t> pixels_;
  int imageW_ = 0, imageH_ = 0;
  QPointer<QWidget> window_;
  QPointer<QWidget> owner_;
  QImage buffer_;
  int x_ = NoPlace, y_ = 0, w_ = 0, h_ = 0;
  bool visible_ = false;
  int redraws_ = 0;
};

}  // namespace Pylonar::Companion
