// The browser's keys, pointer and wheel as RDP and VNC take them.
#include "main/webremote/screens/screen_keys.h"

#include <gtest/gtest.h>

#include "main/webremote/screens/web_rdp.h"
#include "main/webremote/screens/web_vnc.h"

namespace Pylonar::Web {
namespace {

TEST(ScreenKeys, ScanCodesOfSetOneWithTheExtendedBit) {
  struct Case {
    const char* code;
    int32_t scan;
  } cases[] = {{"KeyQ", 0x10},        {"KeyP", 0x19},         {"KeyA", 0x1E},         {"KeyL", 0x26},
               {"KeyZ", 0x2C},        {"KeyM", 0x32},         {"Digit1", 0x02},       {"Digit9", 0x0A},
               {"Digit0", 0x0B},      {"F1", 0x3B},           {"F10", 0x44},          {"F11", 0x57},
               {"F12", 0x58},         {"F13", 0x64},          {"F24", 0x6F},          {"Escape", 0x01},
               {"Backquote", 0x29},   {"Slash", 0x35},        {"ShiftRight", 0x36},   {"ControlRight", 0x11D},
               {"AltRight", 0x138},   {"OSLeft", 0x15B},      {"MetaRight", 0x15C},   {"ContextMenu", 0x15D},
               {"NumLock", 0x45},     {"PrintScreen", 0x137}, {"Delete", 0x153},      {"ArrowUp", 0x148},
               {"ArrowRight", 0x14D}, {"Numpad0", 0x52},      {"Numpad7", 0x47},      {"NumpadDecimal", 0x53},
               {"NumpadDivide", 0x135}, {"NumpadEnter", 0x11C}, {"IntlYen", 0x7D},    {"Lang1", 0x72},
               {"Pause", 0},          {"F25", 0},             {"keya", 0},            {"", 0}};
  for (const auto& c : cases) EXPECT_EQ(ScreenKeys::ScanCode(c.code), c.scan) << c.code;
}

TEST(ScreenKeys, KeysymsByCodeElseByTheCharacter) {
  struct Case {
    const char* code;
    const char* key;
    uint32_t sym;
  } cases[] = {{"KeyA", "a", 0x61},          {"KeyA", "A", 0x41},          {"Digit2", "@", 0x40},
               {"Numpad5", "5", 0x35},       {"Enter", "Enter", 0xFF0D},   {"F24", "F24", 0xFFD5},
               {"F1", "F1", 0xFFBE},         {"OSRight", "Meta", 0xFFEC},  {"Pause", "Pause", 0xFF13},
               {"Delete", "Delete", 0xFFFF}, {"Lang2", "HanjaMode", 0xFF34}, {"KeyE", "é", 0xE9},
               {"KeyG", "한", 0x100D55C},    {"", "😀", 0x101F600},        {"Quote", "Dead", 0},
               {"KeyX", "\t", 0},            {"KeyX", "", 0}};
  for (const auto& c : cases) EXPECT_EQ(ScreenKeys::KeySym(c.code, c.key), c.sym) << c.code << " " << c.key;
  EXPECT_EQ(ScreenKeys::TypedKeySym(U'a'), 0x61u);
  EXPECT_EQ(ScreenKeys::TypedKeySym(U'\n'), 0xFF0Du);
  EXPECT_EQ(ScreenKeys::TypedKeySym(U'\u00FF'), 0xFFu);
  EXPECT_EQ(ScreenKeys::TypedKeySym(U'\U0001F600'), 0x101F600u);
}

TEST(ScreenKeys, PointerAndWheelWords) {
  EXPECT_EQ(WebRdp::PointerFlags("down", "right"), 0xA000);
  EXPECT_EQ(WebRdp::PointerFlags("up", "right"), 0x2000);
  EXPECT_EQ(WebRdp::PointerFlags("down", "middle"), 0xC000);
  EXPECT_EQ(WebRdp::PointerFlags("down", "left"), 0x9000);
  EXPECT_EQ(WebRdp::PointerFlags("move", "left"), 0x0800);
  EXPECT_EQ(WebRdp::PointerFlags("down", "other"), 0x9000);
  EXPECT_EQ(WebRdp::WheelFlags(-3, false), 0x0388);
  EXPECT_EQ(WebRdp::WheelFlags(2, true), 0x0478);
  EXPECT_EQ(WebVnc::ButtonBit("left"), 1);
  EXPECT_EQ(WebVnc::ButtonBit("middle"), 2);
  EXPECT_EQ(WebVnc::ButtonBit("right"), 4);
  EXPECT_EQ(WebVnc::WheelButton(-2, false), 16);
  EXPECT_EQ(WebVnc::WheelButton(1, false), 8);
  EXPECT_EQ(WebVnc::WheelButton(-1, true), 32);
  EXPECT_EQ(WebVnc::WheelButton(1, true), 64);
  // Pointer positions: 1.0 is the last column; outside input is clamped.
  EXPECT_EQ(ScreenSource::PixelOf(1.0, 1920), 1919);
  EXPECT_EQ(ScreenSource::PixelOf(0.5, 1920), 959);
  EXPECT_EQ(ScreenSource::PixelOf(7.0, 1080), 1079);
  EXPECT_EQ(ScreenSource::PixelOf(-1.0, 1080), 0);
  EXPECT_EQ(ScreenSource::PixelOf(0.5, 1), 0);
  // The VNC desktop gets the browser's size in CSS pixels.
  EXPECT_EQ(WebVnc::CssSize(ScreenSource::DesiredFor(2560, 1440, 2, false), 2), std::make_pair(1280, 720));
  EXPECT_EQ(WebVnc::CssSize(ScreenSource::DesiredFor(2560, 1440, 1, false), 1), std::make_pair(2560, 1440));
  EXPECT_EQ(WebVnc::CssSize(ScreenSource::DesiredFor(1000, 700, 2, false), 2), std::make_pair(640, 480));
  EXPECT_NE(WebRdp::DisconnectText(0x20006, "the library's text"), "the library's text") << "6 has a message of its own";
}

TEST(RdpEndings, ACertificateProblemWinsThenRefusedLogInsAskForThePassword) {
  using E = WebRdp::Ending;
  const std::string pw = ScreenSource::PasswordPrompt;
  struct Case {
    uint32_t code;
    bool typed;
    const char* problem;
    E want;
  } cases[] = {
      {0x20015, true, "", {ScreenSource::PasswordReason, std::nullopt, pw, ScreenSource::WrongPasswordDetail}},
      {0x20014, false, "", {ScreenSource::PasswordReason, std::nullopt, pw, ScreenSource::PasswordNeededDetail}},
      {0x2000C, true, "", {ScreenSource::PasswordReason, std::nullopt, pw, ScreenSource::WrongPasswordDetail}},
      {0x20009, false, "", {ScreenSource::PasswordReason, std::nullopt, pw, ScreenSource::PasswordNeededDetail}},
      {0x20015, true, "changed", {ScreenSource::CertificateReason, std::nullopt, std::nullopt, "changed"}},
      {0, false, "", {ScreenSource::EndedReason, std::nullopt, std::nullopt, std::nullopt}},
      {0x2000D, true, "", {ScreenSource::ErrorReason, "the text", std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) EXPECT_EQ(WebRdp::EndingOf(c.code, "the text", c.typed, c.problem), c.want) << c.code;
  EXPECT_EQ(WebRdp::DisconnectText(0x7777, "the library's text"), "the library's text");
}

}  // namespace
}  // namespace Pylonar::Web
