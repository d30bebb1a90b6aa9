// The browser's input on the session's input thread: keys, text, chords, the desktop pointer,
// the wheel and the release of what is held, on this PC's desktop or the secure one.
#include "main/webremote/video/desk_input.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>
#include <vector>

#include "main/base/app.h"
#include "platform/json_fields.h"
#include "main/serve/stream/link_stream.h"
#include "main/webremote/video/desk_wire.h"

namespace Pylonar::Web {

namespace {

using Json = nlohmann::json;

void Log(const std::string& line) { Base::App::Log("web control: " + line); }

using Base::JsonFields::Flag;
using Base::JsonFields::Text;

// A place across the picture, from 0 to 1.
std::optional<double> Fraction(const Json& j, const char* key) {
  // Values outside the picture are pulled to its edge: 1.7 becomes 1 and -0.2 becomes 0. A missing
  // value stays empty, so the caller picks the default.
  const auto d = Base::JsonFields::Number(j, key);
  if (!d) return std::nullopt;
  return std::clamp(*d, 0.0, 1.0);
}

// UTF-16 units of a UTF-8 text.
size_t Utf16Units(const std::string& s) {
  // Continuation bytes are skipped, so each character counts once by its lead byte. A lead byte
  // from 0xF0 up starts a four-byte character, which needs a surrogate pair and counts twice: a
  // Hangul syllable is 1, an emoji such as U+1F600 is 2.
  size_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) != 0x80) ++n;
    if (c >= 0xF0) ++n;
  }
  return n;
}

// Casting a double outside the int32 range is undefined behaviour, so it is clamped first. The
// cast cuts toward zero: 959.5 gives 959.
int32_t Saturate(double v) {
  return static_cast<int32_t>(
      std::clamp(v, double{std::numeric_limits<int32_t>::min()}, double{std::numeric_limits<int32_t>::max()}));
}

// The kinds a view-only session never executes.
bool IsInputKind(const std::string& type) {
  return type == DeskWire::KeyType || type == DeskWire::KeyCodeType || type == DeskWire::PointerType ||
         type == DeskWire::TextType || type == DeskWire::SpecialType || type == DeskWire::WheelType ||
         type == DeskWire::ReleaseType;
}

}  // namespace

DeskInput::DeskInput(Session& session, std::shared_ptr<Companion::LocalInput> input,
                     std::shared_ptr<Companion::OwnerKeys> ownerKeys, Parts parts)
    : s_(session), input_(std::move(input)), owner_(std::move(ownerKeys)), p_(std::move(parts)) {}

bool DeskInput::DropsViewOnly(const std::string& type) {
  // A support session may still send the release message while view-only, so keys held from before
  // can be let go.
  if (!viewOnly || !IsInputKind(type) || (s_.support && type == DeskWire::ReleaseType)) return false;
  ++viewOnlyCount_;
  // One log line per kind, but the count runs over all kinds: after ten dropped keys, the first
  // dropped wheel event logs 11.
  if (viewOnlyDropped_.insert(type).second)
    Log("view-only: " + type + " dropped (" + std::to_string(viewOnlyCount_) + " so far)");
  return true;
}

bool DeskInput::HeldBackKey(const std::string& type, const Json& m) {
  // Text and named chords count as presses as a whole. A plain key release is not held back, so a
  // key that was down when the window lost the focus can still come up.
  const bool presses = type == DeskWire::TextType || type == DeskWire::SpecialType ||
                       ((type == DeskWire::KeyType || type == DeskWire::KeyCodeType) && Flag(m, "down"));
  if (!presses || !p_.targetHasFocus) return false;
  if (p_.targetHasFocus()) {
    keysHeldBack_ = false;
    return false;
  }
  // Logged once per stretch without the focus; the flag is cleared when a press finds the focus
  // back.
  if (!std::exchange(keysHeldBack_, true)) Log("keys held back: the shared window does not have the focus");
  return true;
}

bool DeskInput::Control(const std::string& type, const Json& m) {
  // Runs before the kinds are told apart, so a key press meant for an unfocused window reaches
  // neither desktop. It still counts as handled.
  if (HeldBackKey(type, m)) return true;
  if (type == DeskWire::KeyType) {
    const std::string name = Text(m, "key");
    // KeyCode finds nothing for an empty name, so no key is sent after the refusal.
    if (name.empty()) s_.Refuse(Session::NoKeyName, type);
    if (auto code = KeyCode(name)) Key(*code, Flag(m, "down"));
  } else if (type == DeskWire::KeyCodeType) {
    // Codes fit in nine bits: the low eight are the key and 0x100 marks an extended one, hence 511
    // as the upper end.
    if (auto code = DeskWire::Whole(m, "code"); code && *code >= 1 && *code <= 511) Key(static_cast<int>(*code), Flag(m, "down"));
  } else if (type == DeskWire::TextType) {
    const std::string text = Text(m, "text");
    const size_t units = Utf16Units(text);
    // Text over the limit is dropped whole and not cut, as half a text would be worse than none.
    if (units < 1 || units > TextMax) return true;
    if (auto route = p_.secureRoute())
      Companion::LinkStream::TypeSecure(*route, text, {});
    else
      input_->Type(text);
  } else if (type == DeskWire::SpecialType) {
    const std::string name = Text(m, "name");
    if (name == DeskWire::SecureAttention) {
      Log("the secure attention sequence needs the service, which this PC does not run");
    } else if (auto chord = NamedChord(name)) {
      PressChord(*chord);
    }
  } else if (type == DeskWire::PointerType) {
    Pointer(m);
  } else if (type == DeskWire::WheelType) {
    // A huge count is cut to WheelMax either way with its sign kept. A missing or zero count does
    // nothing.
    const auto notches = std::clamp<int64_t>(DeskWire::Whole(m, "notches").value_or(0), -WheelMax, WheelMax);
    if (notches == 0) return true;
    if (auto route = p_.secureRoute())
      route->Wheel(static_cast<int>(notches), Flag(m, "horizontal"));
    else
      input_->Wheel(static_cast<int>(notches), Flag(m, "horizontal"));
  } else if (type == DeskWire::ReleaseType) {
    ReleaseKeys();
    p_.releaseLocked();
  } else {
    return false;
  }
  return true;
}

void DeskInput::EndSharedKeys() {
  // ownerKeys_ is set only where owner_ exists, so there is no null to call here. The exchange
  // keeps Stop to one call for each Start.
  if (ownerKeys_.exchange(false)) owner_->Stop();
}

void DeskInput::Key(int code, bool down) {
  // The held set is updated before any route is chosen, so ReleaseKeys knows the key whichever
  // desktop received it.
  if (down)
    heldKeys_.insert(code);
  else
    heldKeys_.erase(code);
  if (s_.friendSession && owner_) {
    // The person at this PC shares the keyboard with the friend from the friend's first key
    // on: the owner's release of a key the friend holds is answered, until the session ends.
    if (!ownerKeys_.exchange(true)) owner_->Start();
    auto& tracker = owner_->Tracker();
    if (down) {
      // A friend's press is marked so that its release can be matched later. When UnmarkFriend
      // answers false the release is not sent, because it would lift a key that the person at this
      // PC is holding.
      tracker.MarkFriend(code);
    } else if (!tracker.UnmarkFriend(code)) {
      Log("a friend's key release is held back: the key is pressed here");
      return;
    }
  }
  // The secure route takes key and extended flag apart: ArrowLeft, 0x125, goes out as 0x25 with
  // the flag set. The local input takes the joined code.
  if (auto route = p_.secureRoute())
    route->Key(static_cast<uint16_t>(code & 0xFF), down, (code & 0x100) != 0);
  else
    input_->SendKey(code, down);
}

void DeskInput::PressChord(const Chord& chord) {
  auto route = p_.secureRoute();
  if (!route) {
    input_->Chord(chord.key, chord.ctrl, chord.alt, chord.shift, chord.win);
    return;
  }
  // The secure route has no chord call, so it is spelled out: modifiers down, key down, then
  // everything up in reverse. ctrl-shift-esc goes down as 0xA2, 0xA0, 0x1B and comes up as 0x1B,
  // 0xA0, 0xA2. The keys do not enter heldKeys_, since they are released here.
  std::vector<int> keys;
  if (chord.ctrl) keys.push_back(0xA2);
  if (chord.alt) keys.push_back(0xA4);
  if (chord.shift) keys.push_back(0xA0);
  if (chord.win) keys.push_back(0x15B);
  keys.push_back(chord.key);
  for (int k : keys) route->Key(static_cast<uint16_t>(k & 0xFF), true, (k & 0x100) != 0);
  for (auto k = keys.rbegin(); k != keys.rend(); ++k) route->Key(static_cast<uint16_t>(*k & 0xFF), false, (*k & 0x100) != 0);
}

void DeskInput::ReleaseKeys() {
  // The set is emptied first, so a second release finds nothing and sends nothing.
  const auto held = std::exchange(heldKeys_, {});
  // On the secure desktop the service lets go of every modifier first, then of each key.
  p_.releaseSecureModifiers();
  auto route = p_.secureRoute();
  for (int code : held) {
    // A key the owner holds as well stays down, by the same rule as for a single release in Key.
    if (s_.friendSession && owner_ && !owner_->Tracker().UnmarkFriend(code)) continue;
    if (route)
      route->Key(static_cast<uint16_t>(code & 0xFF), false, (code & 0x100) != 0);
    else
      input_->SendKey(code, false);
  }
}

void DeskInput::ReleaseButtons() {
  const auto held = std::exchange(heldButtons_, {});
  if (p_.secureRoute()) return;  // the service's buttons go with its session
  // Each button comes up where the pointer was last seen, so a drag cut short ends there and not
  // at a corner.
  for (const auto& button : held) input_->Mouse("up", button, lastPointerX_, lastPointerY_, 0);
}

void DeskInput::Pointer(const Json& m) {
  // A message without a kind is a move, and one without a button means the left one. Unknown words
  // are dropped, not mapped to a default.
  const std::string kind = m.contains("kind") ? Text(m, "kind") : "move";
  if (kind == "relative" || Flag(m, "relative")) return;  // raw movement belongs to game streaming
  if (kind != "move" && kind != "down" && kind != "up") {
    Log("a pointer event of an unknown kind was dropped");
    return;
  }
  const std::string button = m.contains("button") ? Text(m, "button") : "left";
  if (button != "left" && button != "right" && button != "middle") {
    Log("a pointer event with an unknown button was dropped");
    return;
  }
  const Game::Rect rect = p_.captured();
  const int32_t w = rect.width, h = rect.height;
  // Without a captured picture there is no place to map the fractions to.
  if (w < 1 || h < 1) return;
  const double x = Fraction(m, "x").value_or(0), y = Fraction(m, "y").value_or(0);
  // Scaling by w - 1 keeps 1.0 on the last pixel: for a picture 1920 wide starting at 100, x = 1
  // gives 2019 and not 2020, which would lie outside.
  int32_t px = Saturate(rect.x + (w - 1) * x), py = Saturate(rect.y + (h - 1) * y);
  p_.mapToWindow(x, y, px, py);
  // Tested on the mapped point, and for presses only. Moves and releases pass, so a drag that
  // leaves the window can still end. The check comes before heldButtons_ changes, so a dropped
  // press is not remembered as held.
  if (kind == "down" && p_.targetHasPoint && !p_.targetHasPoint(px, py)) {
    Log("a press outside the shared window was dropped");
    return;
  }
  lastPointerX_ = px;
  lastPointerY_ = py;
  if (kind == "down") heldButtons_.insert(button);
  if (kind == "up") heldButtons_.erase(button);
  if (auto route = p_.secureRoute()) {
    // The secure route takes the fractions, not pixels. The move goes first so that the button
    // acts at the new place; its buttons are 0 left, 1 middle, 2 right.
    route->MoveTo(x, y);
    if (kind != "move") route->Button(button == "right" ? 2 : button == "middle" ? 1 : 0, kind == "down");
    return;
  }
  input_->Mouse(kind, button, px, py, 0);
}

// Turns a browser's key name into the code that Key takes: "KeyA" gives 0x41, "Numpad7" gives
// 0x67. The length tests let longer names such as "NumpadEnter" fall through to the table, and an
// unknown name gives nothing.
std::optional<int> DeskInput::KeyCode(std::string_view name) {
  auto after = [&](std::string_view prefix) -> std::optional<std::string_view> {
    if (name.size() > prefix.size() && name.substr(0, prefix.size()) == prefix) return name.substr(prefix.size());
    return std::nullopt;
  };
  if (auto rest = after("Key"); rest && rest->size() == 1 && (*rest)[0] >= 'A' && (*rest)[0] <= 'Z') return (*rest)[0];
  if (auto rest = after("Digit"); rest && rest->size() == 1 && (*rest)[0] >= '0' && (*rest)[0] <= '9') return (*rest)[0];
  if (auto rest = after("Numpad"); rest && rest->size() == 1 && (*rest)[0] >= '0' && (*rest)[0] <= '9')
    return 0x60 + ((*rest)[0] - '0');
  // "F5" gives 0x74. The digit check keeps stoi from throwing, a leading zero as in "F01" is
  // refused, and "F25" finds no entry further down either.
  if (auto rest = after("F"); rest && !rest->empty() && rest->size() <= 2 &&
                              std::all_of(rest->begin(), rest->end(), [](char c) { return c >= '0' && c <= '9'; }) &&
                              (*rest)[0] != '0') {
    const int n = std::stoi(std::string(*rest));
    if (n >= 1 && n <= 24) return 0x70 + n - 1;
  }
  static constexpr std::array<std::pair<std::string_view, int>, 50> Named{{
      {"Backspace", 0x08},     {"Tab", 0x09},          {"Enter", 0x0D},          {"NumpadEnter", 0x10D},
      {"Pause", 0x13},         {"CapsLock", 0x14},     {"Lang1", 0x15},          {"Lang2", 0x19},
      {"Escape", 0x1B},        {"Space", 0x20},        {"PageUp", 0x121},        {"PageDown", 0x122},
      {"End", 0x123},          {"Home", 0x124},        {"ArrowLeft", 0x125},     {"ArrowUp", 0x126},
      {"ArrowRight", 0x127},   {"ArrowDown", 0x128},   {"PrintScreen", 0x12C},   {"Insert", 0x12D},
      {"Delete", 0x12E},       {"MetaLeft", 0x15B},    {"MetaRight", 0x15C},     {"ContextMenu", 0x15D},
      {"NumpadMultiply", 0x6A}, {"NumpadAdd", 0x6B},   {"NumpadSubtract", 0x6D}, {"NumpadDecimal", 0x6E},
      {"NumpadDivide", 0x16F}, {"NumLock", 0x190},     {"ScrollLock", 0x91},     {"ShiftLeft", 0xA0},
      {"ShiftRight", 0xA1},    {"ControlLeft", 0xA2},  {"ControlRight", 0x1A3},  {"AltLeft", 0xA4},
      {"AltRight", 0x1A5},     {"Semicolon", 0xBA},    {"Equal", 0xBB},          {"Comma", 0xBC},
      {"Minus", 0xBD},         {"Period", 0xBE},       {"Slash", 0xBF},          {"Backquote", 0xC0},
      {"IntlRo", 0xC1},        {"BracketLeft", 0xDB},  {"Backslash", 0xDC},      {"BracketRight", 0xDD},
      {"Quote", 0xDE},         {"IntlBackslash", 0xE2},
  }};
  for (const auto& [key, code] : Named)
    if (key == name) return code;
  return std::nullopt;
}

std::optional<DeskInput::Chord> DeskInput::NamedChord(std::string_view name) {
  // The fields are the key, then ctrl, alt, shift and win, as alt-f4 and ctrl-shift-esc show.
  // "win" presses the Windows key as the key itself, with no modifier set.
  static constexpr std::array<std::pair<std::string_view, Chord>, 10> Chords{{
      {"win", {0x5B, false, false, false, false}},
      {"win-d", {0x44, false, false, false, true}},
      {"win-e", {0x45, false, false, false, true}},
      {"win-r", {0x52, false, false, false, true}},
      {"alt-f4", {0x73, false, true, false, false}},
      {"print-screen", {0x2C, false, false, false, false}},
      {"alt-tab", {0x09, false, true, false, false}},
      {"ime", {0x15, false, false, false, false}},
      {"ctrl-esc", {0x1B, true, false, false, false}},
      {"ctrl-shift-esc", {0x1B, true, false, true, false}},
  }};
  for (const auto& [key, chord] : Chords)
    if (key == name) return chord;
  return std::nullopt;
}

}  // namespace Pylonar::Web
