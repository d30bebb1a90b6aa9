// A cover cell: a picture drawn to fill a rounded box (cropped, centred), or a glyph on the
// box's background while there is none; an optional ring marks a chosen cover. UI thread only.
#pragma once

#include <optional>
#include <string>

#include <QImage>
#include <QString>
#include <QWidget>

#include "main/kit/tone.h"

namespace Pylonar::UI {

class CoverPicture : public QWidget {
 public:
  // A box of `size` with `radius` at corner scale 1.
  CoverPicture(QSize size, double radius, Tone background, QWidget* parent = nullptr);

  void SetPicture(const QImage& picture);
  const QImage& Picture() const { return picture_; }
  void SetGlyph(const QString& glyph, Tone tone, double size);
  void SetRing(std::optional<Tone> ring, double thickness);
  double RingThickness() const { return ring_ ? ringWidth_ : 0; }
  // The whole cell drawn faded (1: opaque).
  void SetOpacity(double opacity);
  double Opacity() const { return opacity_; }

  // Pictures read from files or from the network: the bytes are looked at before they are
  // decoded (a JPEG or PNG of at most `maxBytes` bytes and 2^26 pixels); a null picture for
  // anything else.
  static constexpr size_t MaxBytes = 16777216;
  static QImage Decode(const std::string& bytes, size_t maxBytes = MaxBytes);
  // Whether the bytes start like a JPEG or a PNG.
  static bool LooksLikePicture(const std::string& bytes);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QImage picture_;
  double radius_;
  Tone background_;
  QString glyph_;
  Tone glyphTone_;
  double glyphSize_ = 17;
  std::optional<Tone> ring_;
  double ringWidth_ = 0;
  double opacity_ = 1;
};

}  // namespace Pylonar::UI
