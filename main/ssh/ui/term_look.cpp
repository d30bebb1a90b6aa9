// The terminal looks: scheme table, settings, fonts and the page's options object.
#include "main/ssh/ui/term_look.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "main/hosts/term_overrides.h"
#include "main/hosts/host.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "platform/text.h"

namespace Pylonar::Ssh {

using Base::Lang;
using Base::Prefs;

namespace {

// Turns the stored settings, a host's own choices and a fixed scheme table into the options the
// terminal page takes. Current reads the settings, Effective lays the host's look over them, and
// PageOptionsJson finds the scheme by Id and writes the JSON. PageOptionsJson takes just the
// scrollback, bell and backspace choices from the host, so a caller that wants the host's font
// size, colours or cursor passes the result of Effective as the look. Only constant tables are
// kept between calls; the settings are asked for again each time.
TermLook::Scheme Make(std::string id, std::string label, bool light, std::string bg, std::string fg, std::string cursor,
                      std::vector<std::string> colors) {
  return TermLook::Scheme{std::move(id), std::move(label), light, std::move(bg), std::move(fg), std::move(cursor), std::move(colors)};
}

// The order of entries and colours carries meaning. The first entry is the fallback of
// SchemeNamed, and each colour list holds the eight normal ANSI colours and then the eight bright
// ones, so index 12 is bright blue, which the selection uses. Labels are translated when the table
// is built, and Schemes() builds it once.
std::vector<TermLook::Scheme> BuildSchemes() {
  std::vector<TermLook::Scheme> s;
  s.push_back(Make("default", "Pylonar", false, "#0b0e14", "#e6e9ef", "#2eb872",
                   {"#1c2230", "#f26d78", "#2eb872", "#f5c06f", "#5b8cff", "#c792ea", "#56c8d8", "#d5d9e2",
                    "#5c6577", "#ff8a94", "#5fd99a", "#ffd68a", "#82a7ff", "#dcb0ff", "#7fe0ec", "#ffffff"}));
  s.push_back(Make("light", Lang::Tr("밝은 화면"), true, "#fbfbfd", "#1f2430", "#2e7d55",
                   {"#1f2430", "#c43c4b", "#2e8b57", "#a06a00", "#2d5fd3", "#8a3fb5", "#1c7f8c", "#e7e9ee",
                    "#6b7280", "#e05263", "#3aa36b", "#c98a10", "#4a7bf0", "#a65ad1", "#2b9cab", "#ffffff"}));
  s.push_back(Make("mono", Lang::Tr("흑백"), false, "#101010", "#d0d0d0", "#e0e0e0",
                   {"#101010", "#b0b0b0", "#c0c0c0", "#d0d0d0", "#a0a0a0", "#b8b8b8", "#c8c8c8", "#d8d8d8",
                    "#606060", "#d0d0d0", "#e0e0e0", "#f0f0f0", "#c0c0c0", "#d8d8d8", "#e8e8e8", "#ffffff"}));
  s.push_back(Make("solarized-dark", "Solarized Dark", false, "#002b36", "#839496", "#93a1a1",
                   {"#073642", "#dc322f", "#859900", "#b58900", "#268bd2", "#d33682", "#2aa198", "#eee8d5",
                    "#586e75", "#cb4b16", "#93a1a1", "#657b83", "#839496", "#6c71c4", "#93a1a1", "#fdf6e3"}));
  s.push_back(Make("dracula", "Dracula", false, "#282a36", "#f8f8f2", "#f8f8f2",
                   {"#21222c", "#ff5555", "#50fa7b", "#f1fa8c", "#bd93f9", "#ff79c6", "#8be9fd", "#f8f8f2",
                    "#6272a4", "#ff6e6e", "#69ff94", "#ffffa5", "#d6acff", "#ff92df", "#a4ffff", "#ffffff"}));
  s.push_back(Make("solarized-light", "Solarized Light", true, "#fdf6e3", "#657b83", "#586e75",
                   {"#073642", "#dc322f", "#859900", "#b58900", "#268bd2", "#d33682", "#2aa198", "#eee8d5",
                    "#002b36", "#cb4b16", "#586e75", "#657b83", "#839496", "#6c71c4", "#93a1a1", "#fdf6e3"}));
  s.push_back(Make("nord", "Nord", false, "#2e3440", "#d8dee9", "#d8dee9",
                   {"#3b4252", "#bf616a", "#a3be8c", "#ebcb8b", "#81a1c1", "#b48ead", "#88c0d0", "#e5e9f0",
                    "#4c566a", "#bf616a", "#a3be8c", "#ebcb8b", "#81a1c1", "#b48ead", "#8fbcbb", "#eceff4"}));
  s.push_back(Make("gruvbox-light", "Gruvbox Light", true, "#fbf1c7", "#3c3836", "#3c3836",
                   {"#fbf1c7", "#cc241d", "#98971a", "#d79921", "#458588", "#b16286", "#689d6a", "#7c6f64",
                    "#928374", "#9d0006", "#79740e", "#b57614", "#076678", "#8f3f71", "#427b58", "#3c3836"}));
  s.push_back(Make("gruvbox-dark", "Gruvbox Dark", false, "#282828", "#ebdbb2", "#ebdbb2",
                   {"#282828", "#cc241d", "#98971a", "#d79921", "#458588", "#b16286", "#689d6a", "#a89984",
                    "#928374", "#fb4934", "#b8bb26", "#fabd2f", "#83a598", "#d3869b", "#8ec07c", "#ebdbb2"}));
  s.push_back(Make("monokai", "Monokai", false, "#272822", "#f8f8f2", "#f8f8f0",
                   {"#272822", "#f92672", "#a6e22e", "#f4bf75", "#66d9ef", "#ae81ff", "#a1efe4", "#f8f8f2",
                    "#75715e", "#f92672", "#a6e22e", "#f4bf75", "#66d9ef", "#ae81ff", "#a1efe4", "#f9f8f5"}));
  s.push_back(Make("one-dark", "One Dark", false, "#282c34", "#abb2bf", "#528bff",
                   {"#282c34", "#e06c75", "#98c379", "#e5c07b", "#61afef", "#c678dd", "#56b6c2", "#abb2bf",
                    "#5c6370", "#e06c75", "#98c379", "#e5c07b", "#61afef", "#c678dd", "#56b6c2", "#ffffff"}));
  s.push_back(Make("tokyo-night", "Tokyo Night", false, "#1a1b26", "#c0caf5", "#c0caf5",
                   {"#15161e", "#f7768e", "#9ece6a", "#e0af68", "#7aa2f7", "#bb9af7", "#7dcfff", "#a9b1d6",
                    "#414868", "#f7768e", "#9ece6a", "#e0af68", "#7aa2f7", "#bb9af7", "#7dcfff", "#c0caf5"}));
  s.push_back(Make("tango", "Tango", false, "#000000", "#d3d7cf", "#d3d7cf",
                   {"#000000", "#cc0000", "#4e9a06", "#c4a000", "#3465a4", "#75507b", "#06989a", "#d3d7cf",
                    "#555753", "#ef2929", "#8ae234", "#fce94f", "#729fcf", "#ad7fa8", "#34e2e2", "#eeeeec"}));
  s.push_back(Make("xterm", "XTerm", false, "#000000", "#e5e5e5", "#e5e5e5",
                   {"#000000", "#cd0000", "#00cd00", "#cdcd00", "#0000ee", "#cd00cd", "#00cdcd", "#e5e5e5",
                    "#7f7f7f", "#ff0000", "#00ff00", "#ffff00", "#5c5cff", "#ff00ff", "#00ffff", "#ffffff"}));
  s.push_back(Make("material", "Material", false, "#263238", "#eeffff", "#ffcc00",
                   {"#546e7a", "#ff5370", "#c3e88d", "#ffcb6b", "#82aaff", "#c792ea", "#89ddff", "#ffffff",
                    "#546e7a", "#ff5370", "#c3e88d", "#ffcb6b", "#82aaff", "#c792ea", "#89ddff", "#ffffff"}));
  return s;
}

bool EqualsIgnoreCase(const std::string& a, const std::string& b) { return Sys::AsciiIEquals(a, b); }

// Reads the two hex digits at `at`. In "#3b6fe0" the offsets 1, 3 and 5 give 59, 111 and 224. A
// string too short for the pair gives 0.
int HexPair(const std::string& hex, size_t at) {
  if (hex.size() < at + 2) return 0;
  int v = 0;
  auto r = std::from_chars(hex.data() + at, hex.data() + at + 2, v, 16);
  // The end pointer must have passed both digits: "3z" would otherwise count as 3, because
  // from_chars stops at the first character it can't use without reporting an error.
  return r.ec == std::errc() && r.ptr == hex.data() + at + 2 ? v : 0;
}

// to_chars ignores the locale and writes the shortest text that reads back as the same double, so
// 0.28 stays "0.28". A decimal comma would split the alpha into two arguments of rgba(). The
// shortest form of a double fits well within 32 characters.
std::string Invariant(double v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// The host's terminal forms of the scheme, cursor and bell lists, in the page's words.
std::optional<std::string> HostScheme(const Hosts::Host& host) {
  // The host's choices are told apart by number alone. This file reads 1 for the cursor, 2 for the
  // scheme, 3 for the bell, 4 for backspace and 6 for the right button.
  auto c = Hosts::TermOverrides(host).Choice(2);
  if (!c) return std::nullopt;
  static const std::vector<std::pair<std::string, std::string>> map = {
      {"Dark", TermLook::DarkSchemeId}, {"Light", TermLook::LightSchemeId}, {"Solarized", "solarized-dark"},
      {"Monochrome", "mono"}, {"Classic", "xterm"}};
  // The match is exact. A form that isn't in the map gives nothing, which leaves the scheme from
  // the settings in place.
  for (const auto& [form, id] : map)
    if (*c == form) return id;
  return std::nullopt;
}

// The blinking forms give the same shape as the steady ones, so "BlinkingBar" becomes "bar".
// Whether the cursor blinks comes from Flag(2) in Effective, not from here.
std::optional<std::string> HostCursor(const Hosts::Host& host) {
  auto c = Hosts::TermOverrides(host).Choice(1);
  if (!c) return std::nullopt;
  if (*c == "Block" || *c == "BlinkingBlock") return std::string("block");
  if (*c == "Underline") return std::string("underline");
  if (*c == "Bar" || *c == "BlinkingBar") return std::string("bar");
  return std::nullopt;
}

// Translates the host's words into those of the bell setting: "Silent" becomes "none". With an
// unknown word the setting decides.
std::optional<std::string> HostBell(const Hosts::Host& host) {
  auto c = Hosts::TermOverrides(host).Choice(3);
  if (!c) return std::nullopt;
  if (*c == "Silent") return std::string("none");
  if (*c == "Sound") return std::string("sound");
  if (*c == "Visual") return std::string("visual");
  return std::nullopt;
}

}  // namespace

const std::vector<TermLook::Scheme>& TermLook::Schemes() {
  // Built on the first call and never changed afterwards, so the references that SchemeNamed hands
  // out stay valid while the program runs.
  static const std::vector<Scheme> schemes = BuildSchemes();
  return schemes;
}

const TermLook::Scheme& TermLook::SchemeNamed(const std::string& id) {
  for (const Scheme& s : Schemes())
    if (s.Id == id) return s;
  // Needs a table that is never empty. A scheme name in the settings that no entry carries still
  // gives the page a full set of colours.
  return Schemes().front();
}

// The fallbacks 14, 1.15 and the two true values are also the member defaults of Look, which a
// Look made without this method starts with, so change them together.
TermLook::Look TermLook::Current() {
  Look l;
  l.Font = Prefs::GetString(FontKey, DefaultFont);
  l.FontSize = Prefs::GetNumber(FontSizeKey, 14);
  l.LineHeight = Prefs::GetNumber(LineHeightKey, 1.15);
  l.Scheme = Prefs::ThemeText();  // the stored scheme; its default follows the colour mode
  l.Cursor = Prefs::GetString(CursorKey, DefaultCursor);
  l.Blink = Prefs::GetBool(BlinkKey, true);
  l.BoldBright = Prefs::GetBool(BoldBrightKey, true);
  return l;
}

// Mirrors Current() key for key. A new field of Look needs a line in both, or a saved look reads
// back different. The scheme goes through the theme calls of Prefs on both sides.
void TermLook::Look::Save() const {
  Prefs::SetString(FontKey, Font);
  Prefs::SetNumber(FontSizeKey, FontSize);
  Prefs::SetNumber(LineHeightKey, LineHeight);
  Prefs::SetThemeText(Scheme);
  Prefs::SetString(CursorKey, Cursor);
  Prefs::SetBool(BlinkKey, Blink);
  Prefs::SetBool(BoldBrightKey, BoldBright);
}

TermLook::Look TermLook::Effective(const std::optional<Look>& own, const Hosts::Host* host) {
  // A look of the view's own wins as a whole; the host's choices are not merged into it field by
  // field.
  if (own) return *own;
  Look l = Current();
  if (!host) return l;
  const Hosts::TermOverrides overrides(*host);
  // Rounds to two decimals: 1.234 becomes 123.4, then 123, then 1.23.
  if (auto v = overrides.SecondNumber()) l.LineHeight = std::round(*v * 100.0) / 100.0;
  // Flags are numbered apart from choices: flag 2 is the blinking cursor, while choice 2 is the
  // scheme.
  if (auto v = overrides.Flag(2)) l.Blink = *v;
  if (auto v = overrides.Flag(1)) l.BoldBright = *v;
  // The value replaces the font size and is not multiplied with it, so 18 means size 18.
  if (auto v = overrides.Scale()) l.FontSize = *v;
  if (auto v = HostScheme(*host)) l.Scheme = *v;
  if (auto v = HostCursor(*host)) l.Cursor = *v;
  return l;
}

// Passed on as `rightPaste` to PageOptionsJson, an unset result makes that method read the
// setting.
std::optional<bool> TermLook::HostRightPaste(const Hosts::Host& host) {
  auto c = Hosts::TermOverrides(host).Choice(6);
  if (!c) return std::nullopt;
  if (*c == "Paste" || *c == "CopyOrPaste") return true;
  if (*c == "ContextMenu") return false;
  return std::nullopt;
}

const std::vector<std::string>& TermLook::FontCandidates() {
  static const std::vector<std::string> fonts = {
      "Noto Sans Mono CJK KR", "D2Coding", "NanumGothicCoding", "JetBrains Mono", "Fira Code",
      "Fira Mono", "Source Code Pro", "Cascadia Mono", "Cascadia Code", "Hack",
      "DejaVu Sans Mono", "Liberation Mono", "Noto Sans Mono", "Ubuntu Mono", "Inconsolata",
      "IBM Plex Mono", "Roboto Mono", "Iosevka", "Terminus"};
  return fonts;
}

std::vector<std::string> TermLook::FontChoices(const std::vector<std::string>& installed) {
  std::vector<std::string> out;
  // Walks the candidates rather than the installed fonts, so the result has the order and spelling
  // of the candidate list: an installed "dejavu sans mono" is offered as "DejaVu Sans Mono".
  for (const std::string& f : FontCandidates())
    if (std::any_of(installed.begin(), installed.end(), [&](const std::string& i) { return EqualsIgnoreCase(i, f); }))
      out.push_back(f);
  std::string current = Prefs::GetString(FontKey, DefaultFont);
  // Ignoring case keeps a stored "hack" from being listed next to "Hack". Since the current font
  // is added when absent, the list is never empty, even if no candidate is installed.
  if (std::none_of(out.begin(), out.end(), [&](const std::string& f) { return EqualsIgnoreCase(f, current); }))
    out.insert(out.begin(), current);
  return out;
}

// The quotes around the names are part of the CSS value. A browser tries the families from left to
// right for each character, so the fixed ones also supply glyphs that the chosen font lacks.
std::string TermLook::FontStack(const std::string& font) {
  // A quote or backslash in a family name would end the CSS string early.
  std::string clean;
  for (char c : font)
    if (c != '"' && c != '\\') clean += c;
  return "\"" + clean + "\", \"Noto Sans Mono CJK KR\", \"DejaVu Sans Mono\", monospace";
}

// Offsets 1, 3 and 5 step over the "#". Parts that can't be read become 0, so "#zz" with alpha 1
// gives "rgba(0,0,0,1)".
std::string TermLook::CssColor(const std::string& hex, double alpha) {
  return "rgba(" + std::to_string(HexPair(hex, 1)) + "," + std::to_string(HexPair(hex, 3)) + "," +
         std::to_string(HexPair(hex, 5)) + "," + Invariant(alpha) + ")";
}

nlohmann::ordered_json TermLook::PageOptionsJson(const std::optional<Look>& look, std::optional<bool> rightPaste,
                                                 const Hosts::Host* host, const nlohmann::json& keys) {
  using J = nlohmann::ordered_json;
  const Look l = look ? *look : Current();
  const Scheme& s = SchemeNamed(l.Scheme);
  // A colour list shorter than sixteen gives null for the missing entries instead of reading past
  // its end.
  auto color = [&](size_t i) { return i < s.Colors.size() ? J(s.Colors[i]) : J(nullptr); };
  J theme = J::object();
  theme["background"] = s.Background;
  theme["foreground"] = s.Foreground;
  theme["cursor"] = s.Cursor;
  // The character under a block cursor is drawn in this colour, so the background colour keeps it
  // readable on the cursor.
  theme["cursorAccent"] = s.Background;
  // The selection is a see-through bright blue, weaker on light schemes. The default scheme's
  // "#82a7ff" becomes "rgba(130,167,255,0.4)".
  theme["selectionBackground"] = s.Colors.size() > 12 ? J(CssColor(s.Colors[12], s.Light ? 0.28 : 0.4)) : J(nullptr);
  static const char* names[16] = {"black", "red", "green", "yellow", "blue", "magenta", "cyan", "white",
                                  "brightBlack", "brightRed", "brightGreen", "brightYellow",
                                  "brightBlue", "brightMagenta", "brightCyan", "brightWhite"};
  // The names stand in the same order as Scheme::Colors, so index 9 is "brightRed" in both.
  for (size_t i = 0; i < 16; ++i) theme[names[i]] = color(i);

  J o = J::object();
  o["fontFamily"] = FontStack(l.Font);
  o["fontSize"] = l.FontSize;
  o["lineHeight"] = l.LineHeight;
  o["cursorStyle"] = l.Cursor;
  o["cursorBlink"] = l.Blink;
  o["drawBoldTextInBrightColors"] = l.BoldBright;
  std::optional<int32_t> hostScroll = host ? Hosts::TermOverrides(*host).ThirdInt() : std::nullopt;
  // A host's number is used as it is. The setting is a double, and ToInt brings it into the int
  // range: 1e12 gives 2147483647 and NaN gives 0.
  o["scrollback"] = hostScroll ? *hostScroll : Prefs::ToInt(Prefs::GetNumber(ScrollbackKey, 20000));
  o["theme"] = std::move(theme);
  o["copyOnSelect"] = Prefs::GetBool(CopyOnSelectKey, true);
  // The host isn't asked here. A caller that wants its choice passes the result of HostRightPaste.
  o["rightPaste"] = rightPaste ? *rightPaste : Prefs::GetBool(RightPasteKey, true);
  std::optional<std::string> hostBell = host ? HostBell(*host) : std::nullopt;
  o["bell"] = hostBell ? *hostBell : Prefs::GetString(BellKey, DefaultBell);
  std::optional<std::string> hostBs = host ? Hosts::TermOverrides(*host).Choice(4) : std::nullopt;
  // The host's choice replaces the setting before the comparison. Text other than "ControlH" gives
  // false, so an unknown value acts like "Delete".
  o["backspaceBs"] = (hostBs ? *hostBs : Prefs::GetString(BackspaceKey, BackspaceDel)) == BackspaceBs;
  o["linkCtrl"] = Prefs::GetBool(LinkCtrlKey, false);
  // `keys` is plain json and `o` is ordered_json, two different types; writing the text and
  // parsing it again converts one into the other.
  o["keys"] = keys.is_array() ? J::parse(keys.dump()) : J::array();
  return o;
}

std::string TermLook::PageOptions(const std::optional<Look>& look, std::optional<bool> rightPaste, const Hosts::Host* host,
                                  const nlohmann::json& keys) {
  // TermPage::Options puts this text into a script unquoted, as an object literal. dump() throws
  // on a string that isn't valid UTF-8, so font names must be valid UTF-8.
  return PageOptionsJson(look, rightPaste, host, keys).dump();
}

}  // namespace Pylonar::Ssh
