/*
 * Draws a pointer picture in a small see-through window of its own, placed at the coordinates
 * given to Show. Load turns the picture into premultiplied pixels, Show scales them into `buffer_`
 * and hands that to the window, and Hide keeps all of it for the next Show. The last place and
 * size are remembered, so an unchanged call returns early and a plain move does not scale again.
 * `x_` set to NoPlace marks the buffer as out of date.
 */
#include "main/remote/viewer/ui/pc_stream_pointer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <QPainter>

#include "main/base/app.h"

namespace Pylonar::Companion {

namespace {
// The overlay's window: draws the buffer's part that holds the pointer, nothing else.
class PointerWindow : public QWidget {
 public:
  explicit PointerWindow(QWidget* owner)
      : QWidget(owner, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowTransparentForInput |
                           Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setWindowTitle(QStringLiteral("pointer"));
  }
  QImage Picture;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // Source mode overwrites the window's pixels, transparent ones included; blending would leave
    // traces of the earlier picture.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(QRect(0, 0, width(), height()), Picture, QRect(0, 0, width(), height()));
  }
};
}  // namespace

// Scales one side and keeps it between 1 and MaxSide: 32 at 1.5 gives 48, and 5 at 0.5 is 2.5,
// which rounds to 2. The negated test also turns a NaN into 1.
int PcStreamPointer::TargetSide(int side, double scale) {
  const double v = std::nearbyint(side * scale);  // the default rounding: half to even
  if (!(v >= 1)) return 1;
  return v > MaxSide ? MaxSide : static_cast<int>(v);
}

std::vector<uint32_t> PcStreamPointer::PremultipliedBgra(const QImage& image) {
  if (image.isNull() || image.width() < 1 || image.height() < 1) return {};
  const bool rgba = image.format() == QImage::Format_RGBA8888 || image.format() == QImage::Format_RGBA8888_Premultiplied;
  const bool premultiplied =
      image.format() == QImage::Format_ARGB32_Premultiplied || image.format() == QImage::Format_RGBA8888_Premultiplied;
  QImage src = image;
  // The loop below reads four bytes per pixel, so other formats are converted first.
  if (!rgba && image.format() != QImage::Format_ARGB32 && image.format() != QImage::Format_ARGB32_Premultiplied)
    src = image.convertToFormat(QImage::Format_ARGB32);
  const int w = src.width(), h = src.height();
  std::vector<uint32_t> out(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = src.constScanLine(y);
    for (int x = 0; x < w; ++x) {
      uint8_t b = row[x * 4], g = row[x * 4 + 1], r = row[x * 4 + 2];
      const uint8_t a = row[x * 4 + 3];
      if (rgba) std::swap(b, r);  // bytes R G B A become B G R A
      // Colours are scaled by alpha with the fraction cut off: 200 at alpha 128 becomes 100.
      // Pixels already premultiplied must skip this or they would come out too dark.
      if (!premultiplied) {
        b = static_cast<uint8_t>(b * a / 255);
        g = static_cast<uint8_t>(g * a / 255);
        r = static_cast<uint8_t>(r * a / 255);
      }
      out[static_cast<size_t>(y) * w + x] = static_cast<uint32_t>(b) | static_cast<uint32_t>(g) << 8 |
                                            static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(a) << 24;
    }
  }
  return out;
}

bool PcStreamPointer::Load(const QImage& image) {
  auto px = PremultipliedBgra(image);
  if (px.empty()) {
    Base::App::Log("Stream pointer: the pointer picture cannot be read");
    // An empty `image_` makes the next Show try to load again.
    image_ = QImage();
    pixels_.clear();
    return false;
  }
  pixels_ = std::move(px);
  imageW_ = image.width();
  imageH_ = image.height();
  image_ = image;
  // Makes Show redraw the buffer even when the new picture has the same size as the old one.
  x_ = NoPlace;
  y_ = w_ = h_ = 0;
  return true;
}

// The buffer grows but does not shrink: 64 by 32 asked for 48 by 48 becomes 64 by 48. It is
// cleared each time, so no pixels of an earlier pointer remain.
bool PcStreamPointer::MakeBuffer(int width, int height) {
  if (!buffer_.isNull() && buffer_.width() >= width && buffer_.height() >= height) {
    buffer_.fill(0);
    return true;
  }
  QImage next(std::max(width, buffer_.width()), std::max(height, buffer_.height()),
              QImage::Format_ARGB32_Premultiplied);
  if (next.isNull()) return false;
  next.fill(0);
  buffer_ = std::move(next);
  return true;
}

void PcStreamPointer::Show(QWidget* owner, const QImage& image, int x, int y, double scale) {
  if (owner == nullptr) {
    Hide();
    return;
  }
  // The window is a child of its owner, so a new owner needs a new window.
  if (owner != owner_) {
    DestroyWindow();
    owner_ = owner;
  }
  // Equal cache keys mean the same image contents, which saves converting the pixels on each move.
  if (image_.isNull() || image.cacheKey() != image_.cacheKey()) {
    if (!Load(image)) {
      Hide();
      return;
    }
  }
  const int w = TargetSide(imageW_, scale), h = TargetSide(imageH_, scale);
  if (visible_ && x == x_ && y == y_ && w == w_ && h == h_) return;
  if (!window_) window_ = new PointerWindow(owner_);
  if (x_ == NoPlace || w != w_ || h != h_) {
    if (!MakeBuffer(w, h)) return;
    // Rows are stepped by the buffer's own width, which can be larger than `w`.
    const int cap = buffer_.bytesPerLine() / 4;
    auto* dst = reinterpret_cast<uint32_t*>(buffer_.bits());
    for (int i = 0; i < h; ++i) {
      // Takes the nearest source row at or before the exact spot: scaling 32 rows to 48, row 47
      // reads row 31.
      const int sy = std::min(i * imageH_ / h, imageH_ - 1);
      for (int j = 0; j < w; ++j) {
        const int sx = std::min(j * imageW_ / w, imageW_ - 1);
        dst[static_cast<size_t>(i) * cap + j] = pixels_[static_cast<size_t>(sy) * imageW_ + sx];
      }
    }
    ++redraws_;
  }
  auto* win = static_cast<PointerWindow*>(window_.data());
  win->Picture = buffer_;
  win->setGeometry(x, y, w, h);
  win->update();
  x_ = x;
  y_ = y;
  w_ = w;
  h_ = h;
  if (!visible_) {
    win->show();
    visible_ = true;
  }
}

// The window and the buffer are kept, so showing the same pointer again needs no new scaling.
void PcStreamPointer::Hide() {
  if (!visible_) return;
  visible_ = false;
  if (window_) window_->hide();
}

void PcStreamPointer::DestroyWindow() {
  delete window_.data();
  window_ = nullptr;
  visible_ = false;
  x_ = NoPlace;
  y_ = w_ = h_ = 0;
}

// Frees the window and the scaled buffer; the loaded picture stays, and a later Show can draw from
// it again.
void PcStreamPointer::Dispose() {
  DestroyWindow();
  buffer_ = QImage();
}

}  // namespace Pylonar::Companion
