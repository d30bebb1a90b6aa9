#include "main/ui/home/host_badge.h"

#include <QPainter>
#include <QPainterPath>

#include "main/kit/look.h"
#include "main/kit/ui.h"

namespace Pylonar::UI {

HostBadge::HostBadge(const QString& title, int colour, int size) : glyph_(title.left(1).toUpper()), colour_(colour) {
  setFixedSize(size, size);
}

void HostBadge::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const auto& labels = Ui::LabelTones();
  Tone tone = colour_ >= 1 && colour_ <= static_cast<int>(labels.size()) ? labels[colour_ - 1] : Ui::AccentTone;
  double r = width() * 10.0 / 38.0 * Look::CornerScale();
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), r, r);
  p.fillPath(path, Ui::Brush(tone, 0x38).Color());
  p.setPen(tone.Color());
  p.setFont(Ui::FontOf(width() * 15.0 / 38.0, 700));
  p.drawText(rect(), Qt::AlignCenter, glyph_);
}

}  // namespace Pylonar::UI
