// What the tests of typed text share: a text with more distinct characters than a display has
// spare key codes, keys typed by their place as a viewer sends them or as a person presses them
// on a viewer's keyboard, with what a German and a French layout give for them (and, in
// window_at_test_support.h, whether a program's window is where the text is typed).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "main/serve/input/local_input.h"
#include "platform/text.h"
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"

namespace Pylonar::Tests {

// The i-ro-ha poem: more distinct characters than a display has spare key codes (Xvfb has 19),
// so codes are bound anew while the text is still being read.
inline constexpr const char* Iroha =
    "\xE3\x81\x84\xE3\x82\x8D\xE3\x81\xAF\xE3\x81\xAB\xE3\x81\xBB\xE3\x81\xB8\xE3\x81\xA8\xE3\x81\xA1\xE3\x82\x8A"
    "\xE3\x81\xAC\xE3\x82\x8B\xE3\x82\x92\xE3\x82\x8F\xE3\x81\x8B\xE3\x82\x88\xE3\x81\x9F\xE3\x82\x8C\xE3\x81\x9D"
    "\xE3\x81\xA4\xE3\x81\xAD\xE3\x81\xAA\xE3\x82\x89\xE3\x82\x80\xE3\x81\x86\xE3\x82\x90\xE3\x81\xAE\xE3\x81\x8A"
    "\xE3\x81\x8F\xE3\x82\x84\xE3\x81\xBE\xE3\x81\x91\xE3\x81\xB5\xE3\x81\x93\xE3\x81\x88\xE3\x81\xA6\xE3\x81\x82"
    "\xE3\x81\x95\xE3\x81\x8D\xE3\x82\x86\xE3\x82\x81\xE3\x81\xBF\xE3\x81\x97\xE3\x82\x91\xE3\x81\xB2\xE3\x82\x82"
    "\xE3\x81\x9B\xE3\x81\x99";

// `count` Hangul syllables from `first` on, as UTF-8: as many characters without a key of the
// layout as a test needs.
inline std::string Syllables(char32_t first, size_t count) {
  std::string out;
  for (char32_t cp = first; cp < first + count; ++cp) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// Keys named by their place, as a viewer sends them: the US key's virtual key at that place,
// with Shift or AltGr held as a person holds them.
struct Stroke {
  uint16_t vk = 0;
  bool shift = false, altGr = false;
};
// The strokes and Enter, a key at a time, as the stream's key messages arrive.
inline void TypeByPlace(Companion::XLocalInput& in, const std::vector<Stroke>& strokes) {
  constexpr int ShiftL = 0xA0, AltGr = 0x1A5, Enter = 0x0D;
  for (const Stroke& s : strokes) {
    if (s.shift) in.SendKey(ShiftL, true);
    if (s.altGr) in.SendKey(AltGr, true);
    in.SendKey(s.vk, true);
    in.SendKey(s.vk, false);
    if (s.altGr) in.SendKey(AltGr, false);
    if (s.shift) in.SendKey(ShiftL, false);
  }
  in.SendKey(Enter, true);
  in.SendKey(Enter, false);
}

// The X key code of a place of a PC keyboard (its evdev number and 8), by the US key's virtual
// key there; 0 for a place the texts here do not use.
inline int XKeycodeOfPlace(uint16_t vk) {
  constexpr std::string_view rows[] = {"1234567890", "QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
  constexpr int firsts[] = {2, 16, 30, 44};
  for (int i = 0; i < 4; ++i)
    if (const size_t at = vk < 0x80 ? rows[i].find(static_cast<char>(vk)) : std::string_view::npos;
        at != std::string_view::npos)
      return firsts[i] + static_cast<int>(at) + 8;
  switch (vk) {
    case 0x20: return 57 + 8;  // space
    case 0xBA: return 39 + 8;  // the US semicolon's place
    case 0xBC: return 51 + 8;  // comma
    case 0xBD: return 12 + 8;  // the key right of 0
    case 0xDB: return 26 + 8;  // the US left bracket's place
    case 0xDE: return 40 + 8;  // the US quote's place
    default: return 0;
  }
}
// X key codes of the left Shift and the right Alt.
inline constexpr int XShiftL = 50, XAltR = 108;

// The strokes as a person presses them on a viewer's X keyboard, as xdotool's keys: each a key
// code (which xdotool takes where a name is not a key's), Shift or the right Alt held with it,
// so that the viewer's own layout has the same place as the PC's.
inline std::vector<std::string> XdotoolKeys(const std::vector<Stroke>& strokes) {
  std::vector<std::string> keys;
  for (const Stroke& s : strokes) {
    std::string key;
    if (s.shift) key += std::to_string(XShiftL) + "+";
    if (s.altGr) key += std::to_string(XAltR) + "+";
    keys.push_back(key + std::to_string(XKeycodeOfPlace(s.vk)));
  }
  return keys;
}

// What a person with a layout on both ends types by the keys' places.
struct PlacedText {
  const char* layout;
  std::string text;
  std::vector<Stroke> strokes;
};

inline const std::vector<PlacedText>& PlacedTexts() {
  constexpr uint16_t Space = 0x20, Comma = 0xBC, Minus = 0xBD, BracketLeft = 0xDB, Semicolon = 0xBA, Quote = 0xDE;
  static const std::vector<PlacedText> cases = {
      // German: u-umlaut and sharp s where the US keys have [ and -, Z and Y swapped, the euro on
      // AltGr+E.
      {"de",
       "Gr\xC3\xBC\xC3\x9F" "e, zy \xE2\x82\xAC",
       {{'G', true}, {'R'}, {BracketLeft}, {Minus}, {'E'}, {Comma}, {Space}, {'Y'}, {'Z'}, {Space}, {'E', false, true}}},
      // French: the accented letters on the digits' row unshifted, A and Q, Z and W swapped, M where
      // the US keyboard has its semicolon, the comma on M's place, the euro on AltGr+E.
      {"fr",
       "\xC3\xA7" "a a \xC3\xA9t\xC3\xA9 o\xC3\xB9, \xC3\xA0 mzqw \xE2\x82\xAC",
       {{'9'}, {'Q'}, {Space}, {'Q'}, {Space}, {'2'}, {'T'}, {'2'}, {Space}, {'O'}, {Quote}, {'M'}, {Space}, {'0'},
        {Space}, {Semicolon}, {'W'}, {'A'}, {'Z'}, {Space}, {'E', false, true}}},
  };
  return cases;
}

// The Korean word typed at the places of g k s r m f on a Hangul input method: ㅎㅏㄴ ㄱㅡㄹ.
inline const std::vector<Stroke>& HangulWordStrokes() {
  static const std::vector<Stroke> word = {{'G'}, {'K'}, {'S'}, {'R'}, {'M'}, {'F'}};
  return word;
}
inline constexpr const char* HangulWord = "\xED\x95\x9C\xEA\xB8\x80";  // 한글

// What a program typed into writes to a file, a line at a time: each call waits for the next
// carriage return after what earlier calls read (empty when none came within the wait).
class TypedLines {
 public:
  explicit TypedLines(std::filesystem::path file) : file_(std::move(file)) {}
  std::string Next() {
    std::string line;
    WaitUntil([&] {
      const std::string all = ReadFile(file_);
      const size_t end = all.find('\r', seen_);
      if (end == std::string::npos) return false;
      line = all.substr(seen_, end - seen_);
      seen_ = end + 1;
      return true;
    });
    return line;
  }

 private:
  std::filesystem::path file_;
  size_t seen_ = 0;
};

// The address a private session bus started with `--print-address=1` printed, for an input
// method on it: false when it printed none within the wait.
inline bool WaitForBusAddress(const ChildProcess& bus, std::string* address) {
  return WaitUntil([&] {
    *address = std::string(Sys::TrimAsciiEnd(bus.Log()));
    return address->rfind("unix:", 0) == 0;
  });
}

}  // namespace Pylonar::Tests
