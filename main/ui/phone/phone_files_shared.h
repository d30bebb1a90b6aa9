// What the phone files window's two sources share: text conversions, the glyphs of both the
// list and the side pane, and the separators of one line.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>

#include <QString>

#include "main/kit/qt_text.h"
#include "platform/text.h"

namespace Pylonar::UI::PhoneFilesShared {

using UI::Q;
inline std::string S(const QString& s) { return s.toStdString(); }
inline std::string Lower(std::string s) { return Sys::AsciiLower(s); }

// A tooltip that shows a name from a phone as it is, never as markup.
inline QString PlainTip(const QString& text) { return "<qt>" + text.toHtmlEscaped() + "</qt>"; }

inline const QString UpGlyph{QChar(0x2191)};
inline const QString PinGlyph{QChar(0x2605)};
inline const QString FolderGlyph{QChar(0x25A4)};

// Between the parts of one line, and between the folders of a path.
inline constexpr const char* kSep = " · ";
inline constexpr const char* kPathSep = " › ";

}  // namespace Pylonar::UI::PhoneFilesShared
