/*
 * Translates keys between three numberings through one constant table: X11 key codes, RDP scan
 * codes and virtual keys. Lookups by key code go straight to a row through an index, while lookups
 * by virtual key walk the table from the top, so where rows share a virtual key their order
 * decides which one is found. StreamCode and EvdevOfStreamCode are a pair and must apply the same
 * extended rule, or a key would not come back as itself. No state changes at run time.
 */
#include "main/rdp/key_map.h"

#include <array>
#include <cstddef>

namespace Pylonar::Rdp {
namespace {

struct Row {
  uint16_t evdev;
  uint8_t scan;
  bool ext;
  uint16_t vk;
};

// Evdev key numbers (linux/input-event-codes.h) with their set-1 scan codes and US virtual keys.
constexpr Row Rows[] = {
    {1, 0x01, false, 0x1B},   {2, 0x02, false, '1'},    {3, 0x03, false, '2'},    {4, 0x04, false, '3'},
    {5, 0x05, false, '4'},    {6, 0x06, false, '5'},    {7, 0x07, false, '6'},    {8, 0x08, false, '7'},
    {9, 0x09, false, '8'},    {10, 0x0A, false, '9'},   {11, 0x0B, false, '0'},   {12, 0x0C, false, 0xBD},
    {13, 0x0D, false, 0xBB},  {14, 0x0E, false, 0x08},  {15, 0x0F, false, 0x09},  {16, 0x10, false, 'Q'},
    {17, 0x11, false, 'W'},   {18, 0x12, false, 'E'},   {19, 0x13, false, 'R'},   {20, 0x14, false, 'T'},
    {21, 0x15, false, 'Y'},   {22, 0x16, false, 'U'},   {23, 0x17, false, 'I'},   {24, 0x18, false, 'O'},
    {25, 0x19, false, 'P'},   {26, 0x1A, false, 0xDB},  {27, 0x1B, false, 0xDD},  {28, 0x1C, false, 0x0D},
    {29, 0x1D, false, 0xA2},  {30, 0x1E, false, 'A'},   {31, 0x1F, false, 'S'},   {32, 0x20, false, 'D'},
    {33, 0x21, false, 'F'},   {34, 0x22, false, 'G'},   {35, 0x23, false, 'H'},   {36, 0x24, false, 'J'},
    {37, 0x25, false, 'K'},   {38, 0x26, false, 'L'},   {39, 0x27, false, 0xBA},  {40, 0x28, false, 0xDE},
    {41, 0x29, false, 0xC0},  {42, 0x2A, false, 0xA0},  {43, 0x2B, false, 0xDC},  {44, 0x2C, false, 'Z'},
    {45, 0x2D, false, 'X'},   {46, 0x2E, false, 'C'},   {47, 0x2F, false, 'V'},   {48, 0x30, false, 'B'},
    {49, 0x31, false, 'N'},   {50, 0x32, false, 'M'},   {51, 0x33, false, 0xBC},  {52, 0x34, false, 0xBE},
    {53, 0x35, false, 0xBF},  {54, 0x36, false, 0xA1},  {55, 0x37, false, 0x6A},  {56, 0x38, false, 0xA4},
    {57, 0x39, false, 0x20},  {58, 0x3A, false, 0x14},  {59, 0x3B, false, 0x70},  {60, 0x3C, false, 0x71},
    {61, 0x3D, false, 0x72},  {62, 0x3E, false, 0x73},  {63, 0x3F, false, 0x74},  {64, 0x40, false, 0x75},
    {65, 0x41, false, 0x76},  {66, 0x42, false, 0x77},  {67, 0x43, false, 0x78},  {68, 0x44, false, 0x79},
    {69, 0x45, false, 0x90},  {70, 0x46, false, 0x91},  {71, 0x47, false, 0x67},  {72, 0x48, false, 0x68},
    {73, 0x49, false, 0x69},  {74, 0x4A, false, 0x6D},  {75, 0x4B, false, 0x64},  {76, 0x4C, false, 0x65},
    {77, 0x4D, false, 0x66},  {78, 0x4E, false, 0x6B},  {79, 0x4F, false, 0x61},  {80, 0x50, false, 0x62},
    {81, 0x51, false, 0x63},  {82, 0x52, false, 0x60},  {83, 0x53, false, 0x6E},  {86, 0x56, false, 0xE2},
    {87, 0x57, false, 0x7A},  {88, 0x58, false, 0x7B},  {89, 0x73, false, 0xC1},  {92, 0x79, false, 0x1C},
    {93, 0x70, false, 0x15},  {94, 0x7B, false, 0x1D},  {96, 0x1C, true, 0x0D},   {97, 0x1D, true, 0xA3},
    {98, 0x35, true, 0x6F},   {99, 0x37, true, 0x2C},   {100, 0x38, true, 0xA5},  {102, 0x47, true, 0x24},
    {103, 0x48, true, 0x26},  {104, 0x49, true, 0x21},  {105, 0x4B, true, 0x25},  {106, 0x4D, true, 0x27},
    {107, 0x4F, true, 0x23},  {108, 0x50, true, 0x28},  {109, 0x51, true, 0x22},  {110, 0x52, true, 0x2D},
    {111, 0x53, true, 0x2E},  {117, 0x59, false, 0x0C}, {119, 0x46, true, 0x13},  {121, 0x7E, false, 0x6C},
    {122, 0x72, false, 0x15}, {123, 0x71, false, 0x19}, {124, 0x7D, false, 0xDC}, {125, 0x5B, true, 0x5B},
    {126, 0x5C, true, 0x5C},  {127, 0x5D, true, 0x5D},
};

// Maps an evdev number to its row in Rows, or -1 where there is none. It is filled at compile
// time, so a row with an evdev number of 256 or more fails to build, while a repeated number would
// silently keep the later row.
constexpr auto ByEvdev = [] {
  std::array<int16_t, 256> at{};
  for (auto& v : at) v = -1;
  for (std::size_t i = 0; i < std::size(Rows); ++i) at[Rows[i].evdev] = static_cast<int16_t>(i);
  return at;
}();

}  // namespace

// Key code 38 is evdev 30, whose row gives scan code 0x1E and 'A'. Codes below 8, past the index
// or without a row give an empty ScanKey.
ScanKey KeyMap::FromX11Keycode(uint32_t keycode) {
  if (keycode < 8 || keycode - 8 >= ByEvdev.size()) return {};
  int16_t at = ByEvdev[keycode - 8];
  if (at < 0) return {};
  const Row& r = Rows[at];
  return {r.scan, r.ext, r.vk};
}

// Judges by the virtual key alone, so Enter is absent: the main and keypad keys share 0x0D and
// only their rows tell them apart.
bool KeyMap::AlwaysExtended(uint16_t vk) {
  return (vk >= 33 && vk <= 40) || vk == 45 || vk == 46 || (vk >= 91 && vk <= 93) || vk == 111 || vk == 163 ||
         vk == 165;
}

int32_t KeyMap::StreamCode(uint32_t keycode) {
  const ScanKey k = FromX11Keycode(keycode);
  // Bit 8 carries the extended flag, so the virtual key has to fit in the low eight bits.
  if (k.VirtualKey == 0 || k.VirtualKey > 0xFF) return 0;
  return k.VirtualKey | ((k.Extended || AlwaysExtended(k.VirtualKey)) ? 0x100 : 0);
}

uint32_t KeyMap::EvdevOfStreamCode(int32_t code) {
  if (code <= 0 || code >= 0x200) return 0;
  const uint16_t vk = static_cast<uint16_t>(code & 0xFF);
  const bool extended = (code & 0x100) != 0;
  // Both share 0x15 and 0x19 with Japanese keys; a stream code means the Korean ones.
  if (vk == VkHangul) return 122;
  if (vk == VkHanja) return 123;
  // Generic Shift, Ctrl and Alt are their left keys.
  const uint16_t want = vk == 0x10 ? 0xA0 : vk == 0x11 ? 0xA2 : vk == 0x12 ? 0xA4 : vk;
  // First row with the right virtual key but the wrong flag, returned only if no row matches both.
  // For 0x10D, row 28 is kept here and the walk goes on to keypad Enter, 96; for 0x190 nothing
  // matches fully and 69 is returned.
  uint32_t other = 0;
  for (const Row& r : Rows) {
    if (r.vk != want) continue;
    if ((r.ext || AlwaysExtended(want)) == extended) return r.evdev;
    if (other == 0) other = r.evdev;
  }
  // A flag that does not match (Num Lock, Print Screen sent plain) still names the key.
  return other;
}

// The result keeps the virtual key the caller passed, even where a generic modifier was looked up
// as its left key: 0x11 gives scan code 0x1D with VirtualKey still 0x11.
ScanKey KeyMap::FromVirtualKey(uint16_t vk) {
  if (vk == VkHangul) return {HangulScan, false, vk};
  if (vk == VkHanja) return {HanjaScan, false, vk};
  if (vk == VkSnapshot) return {0x37, true, vk};
  // Generic Shift, Ctrl and Alt are their left keys.
  uint16_t want = vk == 0x10 ? 0xA0 : vk == 0x11 ? 0xA2 : vk == 0x12 ? 0xA4 : vk;
  for (const Row& r : Rows) {
    if (r.vk != want) continue;
    // Enter is the main key, not the keypad's.
    if (want == 0x0D && r.ext) continue;
    return {r.scan, r.ext || AlwaysExtended(want), vk};
  }
  // A key without a row keeps its number but has scan code 0, so nothing is sent.
  return {0, false, vk};
}

}  // namespace Pylonar::Rdp
