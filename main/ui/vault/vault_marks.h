// The text helper, the glyphs and the small round mark that the saved-computers panel's list,
// menus and account bar share.
#pragma once

#include <string>

#include <QPainter>
#include <QString>
#include <QWidget>

#include "main/kit/qt_text.h"
#include "main/kit/tone.h"
#include "main/kit/ui.h"

namespace Pylonar::UI::VaultMarks {

using UI::Q;

inline const QString FolderGlyph = QString(QChar(0x25A4));
inline const QString PinGlyph = QString(QChar(0x2605));
inline const QString TrashGlyph = QString(QChar(0x2715));
inline const QString CheckGlyph = QString(QChar(0x2713));
inline constexpr const char* GroupGlyphs[] = {"\u25A4", "\u2302", "\u2605", "\u2665", "\u2691", "\u2699", "\u26A1", "\u2601",
                                              "\u263C", "\u2618", "\u2709", "\u260E", "\u2692", "\u265B", "\u25C6", "\u25B2",
                                              "\u25CF", "\u2726"};

// A small round mark with a border in the window's tone.
class DotMark : public QWidget {
 public:
  DotMark(Tone tone, int size, double border) : tone_(tone), border_(border) { setFixedSize(size, size); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QRectF r = QRectF(rect()).adjusted(border_ / 2, border_ / 2, -border_ / 2, -border_ / 2);
    p.setPen(QPen(Ui::BandTone.Color(), border_));
    p.setBrush(tone_.Color());
    p.drawEllipse(r);
  }

 private:
  Tone tone_;
  double border_;
};

}  // namespace Pylonar::UI::VaultMarks
