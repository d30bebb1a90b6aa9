// A colour of the UI: a palette key, resolved through the current look when it is drawn, or
// a fixed colour that ignores the look. Colours are 32-bit ARGB, alpha in the top byte.
#pragma once

#include <cstdint>

#include <QColor>

namespace Pylonar::UI {

struct Tone {
  // The key colour (its colour in the default scheme) or, when fixed, the colour itself. The
  // alpha is the alpha the tone is drawn with.
  uint32_t argb = 0xFF000000u;
  bool fixed = false;

  constexpr Tone() = default;
  constexpr Tone(uint32_t colour, bool isFixed = false) : argb(colour), fixed(isFixed) {}
  static constexpr Tone Fixed(uint32_t colour) { return Tone(colour, true); }

  // The same tone drawn with another alpha.
  constexpr Tone WithAlpha(uint8_t alpha) const { return Tone((argb & 0x00FFFFFFu) | (uint32_t(alpha) << 24), fixed); }
  constexpr uint8_t Alpha() const { return uint8_t(argb >> 24); }

  // The stored colour when fixed, else Look::Current's colour for the key (ARGB).
  static uint32_t Resolve(const Tone& tone);
  // The same as a QColor, for painting.
  QColor Color() const;

  constexpr bool operator==(const Tone&) const = default;
};

}  // namespace Pylonar::UI
