// The support tab's small rules that need no widget: keys to the channel's virtual-key codes,
// the wheel's kept fraction, the viewport size reported to the other side, the room code's
// groups and the countdown of a room that waits.
#pragma once

#include <cstdint>
#include <string>

namespace Pylonar::Companion::HelperRules {

// Marks a virtual-key code as an extended key.
inline constexpr int Extended = 256;
inline constexpr int RightCtrl = 163 + Extended, RightAlt = 165 + Extended;
inline constexpr int CompactBelow = 1200;
// What the drawing tools take of the toolbar's width.
inline constexpr int InkBarRoom = 400;
// The width of the toolbar's title that a row keeps for it before the drawing tools move to a
// second row (the whole title when it is narrower).
inline constexpr int TitleAtLeast = 120;
inline constexpr int WideLobbyFrom = 720;
inline constexpr int MinViewportW = 320, MinViewportH = 240;
inline constexpr int FallbackViewportW = 1280, FallbackViewportH = 720;
inline constexpr int64_t ToastMs = 6000;
inline constexpr int64_t ViewportDebounceMs = 400;

// The virtual-key code of a Qt key (`keypad`: the key is on the number pad; `right`: the right
// one of a pair such as Ctrl or Shift); 0 for a key that is not forwarded.
int KeyToVk(int qtKey, bool keypad, bool right);
// Whether X11 reports this key code for the right one of a modifier pair.
bool IsRightModifier(uint32_t x11Keycode);
// Keys the surface keeps for itself: F11, and letters with Ctrl and Shift held.
bool KeptLocally(int qtKey, bool ctrl, bool shift);
// What a key press with no virtual-key code (a letter with a mark, a dash, a character of
// another script) types on the other side: the press's text, unless Ctrl or Alt is held or the
// text holds a control character; empty when nothing is typed.
std::string TypedText(const std::string& text, bool ctrl, bool alt);

// Wheel deltas in steps, with the fraction kept for the next event of the same direction.
class WheelRest {
 public:
  // The whole steps to send for `delta`.
  int Add(double delta);
  double Rest() const { return rest_; }

 private:
  double rest_ = 0;
};

struct ViewSize {
  int W = 0, H = 0;
  bool operator==(const ViewSize&) const = default;
};
// The size the other side renders for: device pixels, even, with a fallback when too small.
ViewSize ViewportSize(double width, double height, double renderScaling);

// A 9-character code as three groups of three; any other text unchanged.
std::string FormatCode(const std::string& code);
// The waiting room's countdown for `leftMs` milliseconds.
std::string CountdownText(int64_t leftMs);
// The tab face's state for a session phase (0 connecting, 1 connected, 2 ended).
int TabState(int phase);
// A file size as bytes, KB or MB (one decimal).
std::string FormatSize(int64_t bytes);
// A count's change per second between two samples `elapsedMs` apart (at least 0.2 s).
double PerSecond(int64_t change, int64_t elapsedMs);

}  // namespace Pylonar::Companion::HelperRules
