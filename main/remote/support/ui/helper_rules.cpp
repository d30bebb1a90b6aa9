/*
 * Plain functions over values, with no widget and, apart from WheelRest, no state kept between
 * calls. HelperSurface runs its input through them: a key event goes to KeptLocally first, then to
 * KeyToVk, and only a press that gets code 0 goes on to TypedText. Wheel deltas pass through one
 * WheelRest per axis, and the widget's size through ViewportSize before it is reported. The text
 * functions format codes, times and sizes for display; the countdown takes its wording from Lang.
 */
#include "main/remote/support/ui/helper_rules.h"

#include <Qt>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "main/base/lang.h"

namespace Pylonar::Companion::HelperRules {

namespace {

using Base::Lang;

// Converting a double outside int's range is undefined in C++, so large values stop at the int
// maximum. The negated test also sends NaN to 0, since any comparison with NaN is false.
int Saturate(double v) {
  if (!(v > 0)) return 0;
  if (v >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  return static_cast<int>(v);
}

}  // namespace

int KeyToVk(int key, bool keypad, bool right) {
  // The pad has codes of its own, so it is looked at first: 5 on the pad is 96 + 5 = 101, while 5
  // in the digit row is 53.
  if (keypad) {
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return 96 + (key - Qt::Key_0);
    switch (key) {
      case Qt::Key_Asterisk: return 106;
      case Qt::Key_Plus: return 107;
      case Qt::Key_Minus: return 109;
      case Qt::Key_Period:
      case Qt::Key_Comma: return 110;
      case Qt::Key_Slash: return 111 + Extended;
      case Qt::Key_Enter: return 13;
      default: break;  // the pad's arrows and the like are the same keys as elsewhere
    }
  }
  // Qt numbers digits, letters and F keys in unbroken runs, as the codes do, so an offset is
  // enough: Key_F24 gives 112 + 23 = 135.
  if (key >= Qt::Key_0 && key <= Qt::Key_9) return 48 + (key - Qt::Key_0);
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return 65 + (key - Qt::Key_A);
  if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return 112 + (key - Qt::Key_F1);
  switch (key) {
    case Qt::Key_Backspace: return 8;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return 9;
    case Qt::Key_Return:
    case Qt::Key_Enter: return 13;
    case Qt::Key_Pause: return 19;
    case Qt::Key_CapsLock: return 20;
    case Qt::Key_Hangul:
    case Qt::Key_Kana_Lock:
    case Qt::Key_Kana_Shift: return 21;
    case Qt::Key_Hangul_Hanja:
    case Qt::Key_Kanji: return 25;
    case Qt::Key_Escape: return 27;
    case Qt::Key_Space: return 32;
    case Qt::Key_PageUp: return 33 + Extended;
    case Qt::Key_PageDown: return 34 + Extended;
    case Qt::Key_End: return 35 + Extended;
    case Qt::Key_Home: return 36 + Extended;
    case Qt::Key_Left: return 37 + Extended;
    case Qt::Key_Up: return 38 + Extended;
    case Qt::Key_Right: return 39 + Extended;
    case Qt::Key_Down: return 40 + Extended;
    case Qt::Key_Print: return 44 + Extended;
    case Qt::Key_Insert: return 45 + Extended;
    case Qt::Key_Delete: return 46 + Extended;
    case Qt::Key_Super_L: return 91 + Extended;
    case Qt::Key_Super_R: return 92 + Extended;
    case Qt::Key_Menu: return 93 + Extended;
    case Qt::Key_NumLock: return 144 + Extended;
    case Qt::Key_ScrollLock: return 145;
    case Qt::Key_Shift: return right ? 161 : 160;
    case Qt::Key_Control: return right ? RightCtrl : 162;
    case Qt::Key_Alt: return 164;
    case Qt::Key_AltGr: return RightAlt;
    case Qt::Key_Semicolon:
    case Qt::Key_Colon: return 186;
    case Qt::Key_Equal:
    case Qt::Key_Plus: return 187;
    case Qt::Key_Comma:
    case Qt::Key_Less: return 188;
    case Qt::Key_Minus:
    case Qt::Key_Underscore: return 189;
    case Qt::Key_Period:
    case Qt::Key_Greater: return 190;
    case Qt::Key_Slash:
    case Qt::Key_Question: return 191;
    case Qt::Key_QuoteLeft:
    case Qt::Key_AsciiTilde: return 192;
    case Qt::Key_BracketLeft:
    case Qt::Key_BraceLeft: return 219;
    case Qt::Key_Backslash:
    case Qt::Key_Bar: return 220;
    case Qt::Key_BracketRight:
    case Qt::Key_BraceRight: return 221;
    case Qt::Key_Apostrophe:
    case Qt::Key_QuoteDbl: return 222;
    default: break;
  }
  // Shifted digits keep their key's code.
  static constexpr int Shifted[] = {Qt::Key_ParenRight, Qt::Key_Exclam, Qt::Key_At, Qt::Key_NumberSign, Qt::Key_Dollar,
                                    Qt::Key_Percent, Qt::Key_AsciiCircum, Qt::Key_Ampersand, Qt::Key_Asterisk,
                                    Qt::Key_ParenLeft};
  // The index in Shifted is the digit itself, so the order of the table matters: Key_Exclam at
  // index 1 gives 49, the code of 1. An asterisk from the pad has already returned 106 above.
  for (int i = 0; i < 10; ++i)
    if (key == Shifted[i]) return 48 + i;
  return 0;
}

bool IsRightModifier(uint32_t x11Keycode) {
  // Right Shift, right Ctrl and right Alt of the X server's evdev key codes.
  return x11Keycode == 62 || x11Keycode == 105 || x11Keycode == 108;
}

bool KeptLocally(int key, bool ctrl, bool shift) {
  if (key == Qt::Key_F11) return true;
  return ctrl && shift && key >= Qt::Key_A && key <= Qt::Key_Z;
}

std::string TypedText(const std::string& text, bool ctrl, bool alt) {
  if (ctrl || alt) return {};
  // The cast matters where char is signed: bytes of multi-byte UTF-8 characters would be negative
  // there and count as control characters.
  for (const char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return {};
  return text;
}

int WheelRest::Add(double delta) {
  if (delta == 0) return 0;
  // A turn of direction drops the kept fraction, so the first movement the new way is not eaten up
  // by what was left of the old.
  if ((delta > 0) != (rest_ > 0) && rest_ != 0) rest_ = 0;
  rest_ += delta;
  // trunc rounds towards zero, so both directions behave alike: -3.2 sends -3 and keeps -0.2.
  const double whole = std::trunc(rest_);
  rest_ -= whole;
  return static_cast<int>(whole);
}

ViewSize ViewportSize(double width, double height, double renderScaling) {
  const int w = Saturate(width * renderScaling), h = Saturate(height * renderScaling);
  // The minimum is tested before rounding to even, and one short side replaces both: 319 x 900
  // becomes 1280 x 720.
  if (w < MinViewportW || h < MinViewportH) return {FallbackViewportW, FallbackViewportH};
  return {w & ~1, h & ~1};
}

std::string FormatCode(const std::string& code) {
  if (code.size() != 9) return code;
  return code.substr(0, 3) + " " + code.substr(3, 3) + " " + code.substr(6, 3);
}

std::string CountdownText(int64_t leftMs) {
  // Part seconds are cut off, so 125999 ms reads as 2 minutes 5 seconds, and anything below 1000
  // ms, negative values included, counts as expired.
  const int64_t seconds = leftMs / 1000;
  if (seconds < 1) return Lang::Tr("코드가 만료되었습니다. 새 코드를 만드세요.");
  return Lang::TrFormat("코드 유효 시간 {0}분 {1}초", seconds / 60, seconds % 60);
}

int TabState(int phase) {
  // Phases 0 and 7 both show as ended and 6 as connected; any other value counts as connecting.
  if (phase == 0 || phase == 7) return 2;
  return phase == 6 ? 1 : 0;
}

std::string FormatSize(int64_t bytes) {
  char text[48];
  if (bytes >= 1048576) std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1048576.0);
  else if (bytes < 1024) std::snprintf(text, sizeof text, "%lld B", static_cast<long long>(bytes));
  else std::snprintf(text, sizeof text, "%.1f KB", static_cast<double>(bytes) / 1024.0);
  return text;
}

double PerSecond(int64_t change, int64_t elapsedMs) {
  // The floor of 0.2 s avoids dividing by zero and damps very short samples: 10 more in 50 ms
  // gives 50 per second, not 200.
  return static_cast<double>(change) / std::max(0.2, static_cast<double>(elapsedMs) / 1000.0);
}

}  // namespace Pylonar::Companion::HelperRules
