// The glyphs and the small layout helpers shared by the code window's files.
#pragma once

#include <string>

#include <QString>
#include <QVBoxLayout>
#include <QWidget>

#include "main/kit/qt_text.h"

namespace Pylonar::UI::OtpMarks {

inline constexpr char32_t LockGlyph = 0x25C8, KeyGlyph = 0x2192, PhoneGlyph = 0x260E, FolderGlyph = 0x25A4,
                          PinGlyph = 0x2605, GripGlyph = 0x2630, GearGlyph = 0x2699, PlusGlyph = 0xFF0B,
                          CopyGlyph = 0x2750, EditGlyph = 0x270E, TrashGlyph = 0x2715, CheckGlyph = 0x2713,
                          TopGlyph = 0x21A5, OpenGlyph = 0x25BE, FoldGlyph = 0x25B8;

// Goes through UCS-4, so a code point above 0xFFFF would also work, as a surrogate pair; a single
// QChar could not hold it.
inline QString G(char32_t c) { return QString::fromUcs4(&c, 1); }
using UI::Q;
// The margins are zeroed because Qt's style would otherwise add its own. Callers reach the box
// through layout(), and without a parent they must give the widget an owner.
inline QWidget* Column(int spacing, QWidget* parent = nullptr) {
  auto* w = new QWidget(parent);
  auto* v = new QVBoxLayout(w);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(spacing);
  return w;
}

}  // namespace Pylonar::UI::OtpMarks
