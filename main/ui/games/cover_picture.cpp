/*
 * Draws one cover cell and turns untrusted bytes into its picture. The setters store state and ask
 * for a repaint, and paintEvent draws from that state alone: background, then picture or glyph,
 * then ring. Decode is separate from the widget; its result reaches the cell only when a caller
 * passes it to SetPicture.
 */
#include "main/ui/games/cover_picture.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>

#include "main/kit/look.h"
#include "main/kit/ui.h"

namespace Pylonar::UI {

namespace {

// About 200 MB of pixels; larger pictures are refused from their header.
constexpr qint64 MaxPixels = qint64{1} << 26;

}  // namespace

CoverPicture::CoverPicture(QSize size, double radius, Tone background, QWidget* parent)
    : QWidget(parent), radius_(radius), background_(background) {
  setFixedSize(size);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void CoverPicture::SetPicture(const QImage& picture) {
  picture_ = picture;
  update();
}

void CoverPicture::SetGlyph(const QString& glyph, Tone tone, double size) {
  glyph_ = glyph;
  glyphTone_ = tone;
  glyphSize_ = size;
  update();
}

void CoverPicture::SetRing(std::optional<Tone> ring, double thickness) {
  ring_ = ring;
  ringWidth_ = thickness;
  update();
}

void CoverPicture::SetOpacity(double opacity) {
  opacity_ = opacity;
  update();
}

bool CoverPicture::LooksLikePicture(const std::string& b) {
  // The casts matter where char is signed: a raw 0xFF byte would compare as -1 and never match.
  const bool jpeg = b.size() >= 3 && static_cast<unsigned char>(b[0]) == 0xFF && static_cast<unsigned char>(b[1]) == 0xD8 &&
                    static_cast<unsigned char>(b[2]) == 0xFF;
  const bool png = b.size() >= 8 && b.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0;
  return jpeg || png;
}

QImage CoverPicture::Decode(const std::string& bytes, size_t maxBytes) {
  // The signature test comes before any Qt reader sees the bytes, so other formats Qt could decode
  // are refused here.
  if (bytes.empty() || bytes.size() > maxBytes || !LooksLikePicture(bytes)) return {};
  QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  // Pixels as stored: the cutter reads them so too.
  reader.setAutoTransform(false);
  // This asks for the size before decoding; the product is taken in 64 bits so that huge sides
  // cannot overflow int.
  const QSize size = reader.size();
  if (!size.isValid() || size.isEmpty() || qint64{size.width()} * size.height() > MaxPixels) return {};
  QImage picture = reader.read();
  // The reader shares the caller's bytes; the picture must not.
  return picture.isNull() ? QImage() : picture.copy();
}

void CoverPicture::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.setOpacity(opacity_);
  const QRectF box = rect();
  const double r = radius_ * Look::CornerScale();
  QPainterPath clip;
  clip.addRoundedRect(box, r, r);
  p.setClipPath(clip);
  p.fillRect(box, background_.Color());
  if (!picture_.isNull()) {
    // A 200x100 picture in a 50x50 box scales to 100x50 and starts at x = -25, so the clip cuts 25
    // from each side.
    const QSizeF fill = QSizeF(picture_.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
    p.drawImage(QRectF(QPointF((box.width() - fill.width()) / 2, (box.height() - fill.height()) / 2), fill), picture_);
  } else if (!glyph_.isEmpty()) {
    QFont f = Ui::FontOf(glyphSize_);
    f.setFamilies({Ui::IconFont(), "Noto Sans Symbols", "Noto Sans CJK KR"});
    p.setFont(f);
    p.setPen(glyphTone_.Color());
    p.drawText(box, Qt::AlignCenter, glyph_);
  }
  if (ring_ && ringWidth_ > 0) {
    p.setClipping(false);
    QPen pen(ring_->Color(), ringWidth_);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // A pen straddles its path, so moving in by half its width keeps the ring inside the widget:
    // width 4 and radius 12 give an inset of 2 and a radius of 10.
    const double half = ringWidth_ / 2;
    p.drawRoundedRect(box.adjusted(half, half, -half, -half), std::max(0.0, r - half), std::max(0.0, r - half));
  }
}

}  // namespace Pylonar::UI
