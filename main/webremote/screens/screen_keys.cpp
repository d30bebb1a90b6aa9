#include "main/webremote/screens/screen_keys.h"

#include <string>
#include <map>

#include "platform/utf.h"

namespace Pylonar::Web::ScreenKeys {

namespace {

const std::map<std::string, int32_t, std::less<>>& ScanTable() {
  static const auto* table = [] {
    auto* t = new std::map<std::string, int32_t, std::less<>>{
        {"Escape", 0x01},       {"Tab", 0x0F},          {"Backspace", 0x0E},     {"Enter", 0x1C},
        {"Space", 0x39},        {"Minus", 0x0C},        {"Equal", 0x0D},         {"BracketLeft", 0x1A},
        {"BracketRight", 0x1B}, {"Backslash", 0x2B},    {"Semicolon", 0x27},     {"Quote", 0x28},
        {"Backquote", 0x29},    {"Comma", 0x33},        {"Period", 0x34},        {"Slash", 0x35},
        {"ShiftLeft", 0x2A},    {"ShiftRight", 0x36},   {"ControlLeft", 0x1D},   {"AltLeft", 0x38},
        {"ControlRight", 0x11D}, {"AltRight", 0x138},   {"MetaLeft", 0x15B},     {"MetaRight", 0x15C},
        {"OSLeft", 0x15B},      {"OSRight", 0x15C},     {"ContextMenu", 0x15D},  {"CapsLock", 0x3A},
        {"NumLock", 0x45},      {"ScrollLock", 0x46},   {"PrintScreen", 0x137},  {"Insert", 0x152},
        {"Delete", 0x153},      {"Home", 0x147},        {"End", 0x14F},          {"PageUp", 0x149},
        {"PageDown", 0x151},    {"ArrowUp", 0x148},     {"ArrowDown", 0x150},    {"ArrowLeft", 0x14B},
        {"ArrowRight", 0x14D},  {"NumpadMultiply", 0x37}, {"NumpadSubtract", 0x4A}, {"NumpadAdd", 0x4E},
        {"NumpadDecimal", 0x53}, {"NumpadDivide", 0x135}, {"NumpadEnter", 0x11C}, {"IntlBackslash", 0x56},
        {"IntlRo", 0x73},       {"IntlYen", 0x7D},      {"Lang1", 0x72},         {"Lang2", 0x71},
        {"F11", 0x57},          {"F12", 0x58},
    };
    static const char* rows[] = {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
    static const int32_t starts[] = {0x10, 0x1E, 0x2C};
    for (int r = 0; r < 3; ++r)
      for (int i = 0; rows[r][i]; ++i) (*t)[std::string("Key") + rows[r][i]] = starts[r] + i;
    for (int d = 0; d <= 9; ++d) (*t)["Digit" + std::to_string(d)] = d == 0 ? 0x0B : 0x01 + d;
    static const int32_t numpad[] = {0x52, 0x4F, 0x50, 0x51, 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49};
    for (int d = 0; d <= 9; ++d) (*t)["Numpad" + std::to_string(d)] = numpad[d];
    for (int f = 1; f <= 24; ++f)
      if (f != 11 && f != 12) (*t)["F" + std::to_string(f)] = f <= 10 ? 0x3A + f : f + 87;
    return t;
  }();
  return *table;
}

const std::map<std::string, uint32_t, std::less<>>& SymTable() {
  static const auto* table = [] {
    auto* t = new std::map<std::string, uint32_t, std::less<>>{
        {"Escape", 0xFF1B},     {"Tab", 0xFF09},         {"Backspace", 0xFF08},  {"Enter", 0xFF0D},
        {"Space", 0x20},        {"ShiftLeft", 0xFFE1},   {"ShiftRight", 0xFFE2}, {"ControlLeft", 0xFFE3},
        {"ControlRight", 0xFFE4}, {"AltLeft", 0xFFE9},   {"AltRight", 0xFFEA},   {"MetaLeft", 0xFFEB},
        {"MetaRight", 0xFFEC},  {"OSLeft", 0xFFEB},      {"OSRight", 0xFFEC},    {"CapsLock", 0xFFE5},
        {"NumLock", 0xFF7F},    {"ScrollLock", 0xFF14},  {"Pause", 0xFF13},      {"PrintScreen", 0xFF61},
        {"ContextMenu", 0xFF67}, {"Insert", 0xFF63},     {"Delete", 0xFFFF},     {"Home", 0xFF50},
        {"End", 0xFF57},        {"PageUp", 0xFF55},      {"PageDown", 0xFF56},   {"ArrowLeft", 0xFF51},
        {"ArrowUp", 0xFF52},    {"ArrowRight", 0xFF53},  {"ArrowDown", 0xFF54},  {"NumpadEnter", 0xFF8D},
        {"Lang1", 0xFF31},      {"Lang2", 0xFF34},
    };
    for (int f = 1; f <= 24; ++f) (*t)["F" + std::to_string(f)] = 0xFFBE + static_cast<uint32_t>(f - 1);
    return t;
  }();
  return *table;
}

}  // namespace

int32_t ScanCode(std::string_view code) {
  const auto& t = ScanTable();
  auto it = t.find(code);
  return it == t.end() ? 0 : it->second;
}

uint32_t KeySym(std::string_view code, std::string_view key) {
  const auto& t = SymTable();
  if (auto it = t.find(code); it != t.end()) return it->second;
  const std::u32string points = Sys::Utf8ToU32(key);
  if (points.size() != 1 || points[0] < 32) return 0;
  const char32_t c = points[0];
  return c < 256 ? static_cast<uint32_t>(c) : 0x1000000u + static_cast<uint32_t>(c);
}

uint32_t TypedKeySym(char32_t c) {
  if (c == 10) return 0xFF0D;
  return c >= 256 ? 0x1000000u | static_cast<uint32_t>(c) : static_cast<uint32_t>(c);
}

}  // namespace Pylonar::Web::ScreenKeys
