// Keys, shortcuts, wheel, buttons, placement and pointer shapes as plain arithmetic.
#include <gtest/gtest.h>

#include <cmath>

#include "main/rdp/key_map.h"
#include "main/rdp/keyboard_capture.h"
#include "main/rdp/local_shortcuts.h"
#include "main/rdp/pointer_input.h"

namespace Pylonar::Rdp {
namespace {

TEST(KeyMap, X11KeycodesGiveScanCodesWithTheExtendedFlag) {
  struct Case {
    uint32_t keycode;
    int32_t scan;
    bool ext;
    uint16_t vk;
  } cases[] = {
      {38, 0x1E, false, 'A'},   {9, 0x01, false, 0x1B},  {37, 0x1D, false, 0xA2},  // a, Escape, left Ctrl
      {105, 0x1D, true, 0xA3},  {108, 0x38, true, 0xA5},                            // right Ctrl, right Alt
      {106, 0x35, true, 0x6F},  {104, 0x1C, true, 0x0D},                            // keypad divide, enter
      {111, 0x48, true, 0x26},  {116, 0x50, true, 0x28},  {113, 0x4B, true, 0x25},  {114, 0x4D, true, 0x27},
      {118, 0x52, true, 0x2D},  {119, 0x53, true, 0x2E},  {110, 0x47, true, 0x24},  {115, 0x4F, true, 0x23},
      {112, 0x49, true, 0x21},  {117, 0x51, true, 0x22},                            // Page Up, Page Down
      {133, 0x5B, true, 0x5B},  {134, 0x5C, true, 0x5C},  {135, 0x5D, true, 0x5D},  // Windows keys, menu
      {107, 0x37, true, 0x2C},                                                      // Print Screen
      {130, 0x72, false, 0x15}, {131, 0x71, false, 0x19},                           // Hangul, Hanja
      {127, 0x46, true, 0x13},  {95, 0x57, false, 0x7A},                            // Pause, F11
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KeyMap::FromX11Keycode(c.keycode), (ScanKey{c.scan, c.ext, c.vk})) << c.keycode;
  }
  EXPECT_EQ(KeyMap::FromX11Keycode(0).ScanCode, 0);
  EXPECT_EQ(KeyMap::FromX11Keycode(255).ScanCode, 0);
  EXPECT_EQ(KeyMap::FromX11Keycode(7).ScanCode, 0);
}

// A viewer sends the place of a key as the US key's stream code; the PC finds the key again. Every
// key with a code comes back as itself, but the two that share a virtual key with a commoner one
// (the Yen key with the backslash, the Japanese kana key with Hangul); the generic modifiers are
// their left keys and a flag that does not match still names the key.
TEST(KeyMap, StreamCodesNameTheirKeysPlaceAgain) {
  for (uint32_t x = 8; x < 8 + 256; ++x) {
    const int32_t code = KeyMap::StreamCode(x);
    if (code == 0) continue;
    const uint32_t evdev = x - 8;
    const uint32_t back = KeyMap::EvdevOfStreamCode(code);
    const uint32_t want = evdev == 124 ? 43u : evdev == 93 ? 122u : evdev;
    EXPECT_EQ(back, want) << "X key " << x << ", stream code " << code;
  }
  struct Case {
    int32_t code;
    uint32_t evdev;
  } cases[] = {{0x10, 42},  {0x11, 29},  {0x12, 56},  {0x1A5, 100}, {0x1A3, 97}, {0x15, 122}, {0x19, 123},
               {0x90, 69},  {0x190, 69}, {0x2E, 111}, {0x10D, 96},  {0x0D, 28},  {0, 0},      {0x200, 0},
               {-1, 0},     {0xE8, 0}};
  for (const Case& c : cases) EXPECT_EQ(KeyMap::EvdevOfStreamCode(c.code), c.evdev) << "stream code " << c.code;
}

TEST(KeyMap, VirtualKeysForPlaybackFollowTheExtendedRules) {
  struct Case {
    uint16_t vk;
    int32_t scan;
    bool ext;
  } cases[] = {{0x15, 0x72, false}, {0x19, 0x71, false}, {0x2C, 0x37, true}, {0x0D, 0x1C, false},
               {0x11, 0x1D, false}, {163, 0x1D, true},   {165, 0x38, true},  {111, 0x35, true},
               {36, 0x47, true},    {46, 0x53, true},    {91, 0x5B, true},   {'Q', 0x10, false},
               {0x07, 0, false}};
  for (const auto& c : cases) {
    ScanKey k = KeyMap::FromVirtualKey(c.vk);
    EXPECT_EQ(k.ScanCode, c.scan) << c.vk;
    EXPECT_EQ(k.Extended, c.ext) << c.vk;
  }
}

TEST(LocalShortcuts, CtrlAltCombinationsAreTakenWithTheirRelease) {
  LocalShortcuts s;
  ShortcutBindings none;
  std::optional<ShortcutHit> hit;
  LocalShortcuts::Keys ctrlAlt{true, true, false};
  struct Case {
    uint16_t vk;
    LocalShortcuts::Keys keys;
    std::optional<ShortcutHit> want;
  } cases[] = {
      {35, ctrlAlt, ShortcutHit{Shortcut::CtrlAltEnd}},      {3, ctrlAlt, ShortcutHit{Shortcut::CtrlAltBreak}},
      {19, ctrlAlt, ShortcutHit{Shortcut::CtrlAltBreak}},    {115, ctrlAlt, ShortcutHit{Shortcut::CtrlAltF4}},
      {111, ctrlAlt, ShortcutHit{Shortcut::CtrlAltSlash}},   {191, ctrlAlt, ShortcutHit{Shortcut::CtrlAltSlash}},
      {'R', ctrlAlt, ShortcutHit{Shortcut::CtrlAltR}},       {'5', ctrlAlt, ShortcutHit{Shortcut::CtrlAltDigit, 5}},
      {'0', ctrlAlt, ShortcutHit{Shortcut::CtrlAltDigit, 10}}, {'5', {true, true, true}, std::nullopt},
      {'R', {true, true, true}, std::nullopt},               {35, {true, false, false}, std::nullopt},
      {'Q', ctrlAlt, std::nullopt},
  };
  for (const auto& c : cases) {
    bool taken = s.Take(c.vk, true, c.keys, none, hit);
    EXPECT_EQ(taken, c.want.has_value()) << c.vk;
    EXPECT_EQ(hit, c.want) << c.vk;
    // The release of a taken key is taken too, once; other releases pass.
    EXPECT_EQ(s.Take(c.vk, false, {}, none, hit), taken) << c.vk;
    EXPECT_FALSE(s.Take(c.vk, false, {}, none, hit));
  }
}

TEST(LocalShortcuts, TheShortcutStoreDecidesForLettersAndDigits) {
  LocalShortcuts s;
  std::optional<ShortcutHit> hit;
  ShortcutBindings b{"Ctrl+Alt+O", [](const std::string& g) { return g == "Ctrl+Alt+R" || g == "Ctrl+Alt+3"; }};
  EXPECT_TRUE(s.Take('O', true, {true, true, false}, b, hit));
  EXPECT_EQ(hit, ShortcutHit{Shortcut::OneTimeCode});
  EXPECT_FALSE(s.Take('R', true, {true, true, false}, b, hit));
  EXPECT_FALSE(s.Take('3', true, {true, true, false}, b, hit));
  EXPECT_TRUE(s.Take('4', true, {true, true, false}, b, hit));
}

TEST(PointerMath, WheelEncoding) {
  struct Case {
    double delta;
    std::optional<int32_t> flags;
  } cases[] = {{0.0, std::nullopt},   {0.5, 0x0200 | 60},  {1.0, 0x0200 | 120},       {3.0, 0x0200 | 255},
               {-1.0, 0x0300 | 0x88}, {-0.5, 0x0300 | 196}, {-3.0, 0x0300 | 1},      {0.001, 0x0200 | 1},
               {2.125, 0x0200 | 255}, {0.0125, 0x0200 | 2}, {0.0208333333, 0x0200 | 2}};
  for (const auto& c : cases) EXPECT_EQ(PointerMath::Wheel(c.delta, PointerFlags::Wheel), c.flags) << c.delta;
  EXPECT_EQ(PointerMath::Wheel(-1.0, PointerFlags::HWheel), 0x0500 | 0x88);
}

TEST(PointerMath, ButtonFlags) {
  EXPECT_EQ(PointerMath::Button(MouseButton::Left, true)->Flags, 0x9000);
  EXPECT_EQ(PointerMath::Button(MouseButton::Left, false)->Flags, 0x1000);
  EXPECT_EQ(PointerMath::Button(MouseButton::Right, true)->Flags, 0xA000);
  EXPECT_EQ(PointerMath::Button(MouseButton::Middle, true)->Flags, 0xC000);
  auto x1 = PointerMath::Button(MouseButton::X1, true);
  EXPECT_EQ(x1->Flags, 0x8001);
  EXPECT_TRUE(x1->Extended);
  EXPECT_EQ(PointerMath::Button(MouseButton::X2, false)->Flags, 0x0002);
  EXPECT_FALSE(PointerMath::Button(MouseButton::Other, true));
}

TEST(PointerMath, PlacementShrinksAndCentresButNeverEnlarges) {
  // A 640 x 480 desktop in a 320 x 300 control: half size, centred vertically.
  Placement p = PointerMath::Fit(320, 300, 1.0, 640, 480);
  EXPECT_DOUBLE_EQ(p.Scale, 0.5);
  EXPECT_DOUBLE_EQ(p.OffsetX, 0);
  EXPECT_DOUBLE_EQ(p.OffsetY, 30);
  // A larger control: 1:1 in device pixels, centred; at scaling 2 the picture covers half
  // as many units.
  p = PointerMath::Fit(1000, 800, 1.0, 640, 480);
  EXPECT_DOUBLE_EQ(p.Scale, 1.0);
  EXPECT_DOUBLE_EQ(p.OffsetX, 180);
  p = PointerMath::Fit(1000, 800, 2.0, 640, 480);
  EXPECT_DOUBLE_EQ(p.Scale, 1.0);
  EXPECT_DOUBLE_EQ(p.OffsetX, 340);
  p = PointerMath::Fit(0, 800, 1.0, 640, 480);
  EXPECT_DOUBLE_EQ(p.Scale, 1.0);
  EXPECT_DOUBLE_EQ(p.OffsetX, 0);
}

TEST(PointerMath, EdgesMapExactly) {
  int32_t x = -1, y = -1;
  struct Case {
    double px, py;
    int32_t x, y;
  } cases[] = {
      {320, 270, 639, 479},  // the right and bottom edges of the shown picture
      {319.9, 269.9, 639, 479},
      {0, 30, 0, 0},
      {-5, 10, 0, 0},         // left of and above the picture
      {1e12, 1e12, 639, 479}, // far outside (saturates, then clamps)
      {160, 150, 320, 240},
  };
  for (const auto& c : cases) {
    PointerMath::ToRemote(c.px, c.py, 320, 300, 1.0, 640, 480, x, y);
    EXPECT_EQ(x, c.x) << c.px;
    EXPECT_EQ(y, c.y) << c.py;
  }
  PointerMath::ToRemote(std::nan(""), 5, 320, 300, 1.0, 640, 480, x, y);
  EXPECT_EQ(x, 0);
  PointerMath::ToRemote(3, 3, 320, 300, 1.0, 0, 0, x, y);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
}

TEST(PointerShape, CopiesAndClampsTheHotSpot) {
  uint8_t px[2 * 3 * 4] = {};
  px[4] = 9;
  PointerShape s = PointerShape::FromLibrary(px, 2, 3, 5, -1);
  ASSERT_TRUE(s.Pixels);
  EXPECT_EQ(s.Pixels->size(), 24u);
  EXPECT_EQ((*s.Pixels)[4], 9);
  EXPECT_EQ(s.ClampedHotX(), 1);
  EXPECT_EQ(s.ClampedHotY(), 0);
  EXPECT_TRUE(PointerShape::FromLibrary(nullptr, 2, 3, 0, 0).Hidden());
  EXPECT_TRUE(PointerShape::FromLibrary(px, 0, 3, 0, 0).IsDefault());
}

}  // namespace
}  // namespace Pylonar::Rdp

namespace Pylonar::Rdp {
namespace {

TEST(KeyboardCapture, TheSettingDecidesWhenTheKeyboardIsTaken) {
  struct Case {
    const char* setting;
    bool fullScreen;
    bool wanted;
  };
  const Case cases[] = {
      {KeyboardCapture::Always, false, true},          {KeyboardCapture::Always, true, true},
      {KeyboardCapture::FullScreenOnly, false, false}, {KeyboardCapture::FullScreenOnly, true, true},
      {KeyboardCapture::Never, true, false},           {"", true, false},
      {"ALWAYS", true, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(KeyboardCapture::Wanted(c.setting, c.fullScreen), c.wanted) << c.setting << " " << c.fullScreen;
  // Nothing stored: only while full screen.
  EXPECT_FALSE(KeyboardCapture::Wanted(false));
  EXPECT_TRUE(KeyboardCapture::Wanted(true));
}

}  // namespace
}  // namespace Pylonar::Rdp
