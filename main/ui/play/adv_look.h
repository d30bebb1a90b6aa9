// The adventure's own colours in its windows (the gold accent and the ink of its headings, one
// for the light look and one for the dark).
#pragma once

#include <cstdint>

#include <QLayout>
#include <QWidget>

#include "main/kit/layout_clear.h"

namespace Pylonar::UI::AdvLook {

inline constexpr uint32_t Accent = 0xFFFFD86Bu;
inline constexpr uint32_t InkLight = 0xFF6A4310u, InkDark = 0xFFFFE2A0u;
inline constexpr uint32_t Ink(bool light) { return light ? InkLight : InkDark; }

}  // namespace Pylonar::UI::AdvLook
