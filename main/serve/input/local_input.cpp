/*
 * Turns input requests into records and passes each request's list to the sink in one call. Keys
 * first go through the Windows key tracking, which replaces Win+L with a lock of the session;
 * chords check for it themselves. SendAll is the one way to the sink: it keeps the last result and
 * tells the sent hook when something was inserted. Parts that were not given are checked for at
 * each use, so a missing one makes its calls do nothing or return a default.
 */
#include "main/serve/input/local_input.h"

#include <unistd.h>

#include <algorithm>
#include <utility>
#include <cctype>

#include "main/base/app.h"
#include "main/serve/media/sound_playback.h"
#include "platform/text.h"
#include "platform/utf.h"

namespace Pylonar::Companion {

namespace F = InputFlags;

XLocalInput::XLocalInput(Neighbours parts) : p_(std::move(parts)) {}

// Bit 0x100 forces the extended form whatever the key: 0x10D is key 13 as the extended Enter.
// Without that bit the low byte decides.
bool XLocalInput::IsExtendedKey(int code) {
  if (code & 0x100) return true;
  const int vk = code & 0xFF;
  return (vk >= 33 && vk <= 40) || (vk >= 44 && vk <= 46) || (vk >= 91 && vk <= 93) || vk == 111 || vk == 144;
}

// Only the low byte is stored, so the 0x100 bit survives only if the caller passes it on through
// extended.
InputRecord XLocalInput::KeyInput(int code, bool up, bool extended) {
  InputRecord r;
  r.type = InputRecord::Keyboard;
  r.vk = static_cast<uint16_t>(code & 0xFF);
  r.flags = (extended ? F::ExtendedKey : 0) | (up ? F::KeyUp : 0);
  r.extraInfo = Marker;
  return r;
}

InputRecord XLocalInput::UnicodeInput(uint16_t unit, bool up) {
  InputRecord r;
  r.type = InputRecord::Keyboard;
  r.scan = unit;
  r.flags = F::Unicode | (up ? F::KeyUp : 0);
  r.extraInfo = Marker;
  return r;
}

// No records or no sink gives 0 and leaves the sent hook alone; otherwise the hook runs on the
// calling thread, after the sink has returned.
int XLocalInput::SendAll(const std::vector<InputRecord>& records) {
  if (records.empty() || !p_.sink) {
    last_ = 0;
    return 0;
  }
  last_ = p_.sink->Send(records);
  if (last_ > 0 && p_.sent) p_.sent();
  return last_;
}

// Returns true when the key was used up and must not be sent. The Windows keys themselves return
// false, so they reach the desktop as well as setting their bit.
bool XLocalInput::TrackWinKeys(int code, bool down) {
  const int vk = code & 0xFF;
  {
    std::lock_guard hold(winLock_);
    if (vk == 91 || vk == 92) {
      const int bit = vk == 91 ? 1 : 2;
      winBits_ = down ? (winBits_ | bit) : (winBits_ & ~bit);
      return false;
    }
    if (vk != 0x4C || winBits_ == 0) return false;
  }
  // The lock is released before the lock sequence runs (it takes it again).
  if (down) LockFromWinL();
  return true;
}

// Taking the bits also clears them, so the L release that follows is sent as an ordinary key. With
// only the left key held, bits is 1 and the list is 0xE8 down, 0xE8 up, 91 up; for a chord with
// nothing held it is just the 0xE8 pair. The releases go out before the lock, because a locked
// desktop may not take them.
void XLocalInput::LockFromWinL() {
  int bits;
  {
    std::lock_guard hold(winLock_);
    bits = std::exchange(winBits_, 0);
  }
  // An unassigned key between the Windows key and its release keeps the release from
  // counting as a lone Windows-key press.
  std::vector<InputRecord> list = {KeyInput(0xE8, false, false), KeyInput(0xE8, true, false)};
  if (bits & 1) list.push_back(KeyInput(91, true, true));
  if (bits & 2) list.push_back(KeyInput(92, true, true));
  SendAll(list);
  const bool ok = p_.lock && p_.lock();
  Base::App::Log(std::string("local input: Win+L locks the session: ") + (ok ? "done" : "refused"));
}

void XLocalInput::SendKey(int vk, bool down) {
  if (TrackWinKeys(vk, down)) return;
  InputRecord r = KeyInput(vk, !down, IsExtendedKey(vk));
  r.flags |= F::Position;
  SendAll({r});
}

void XLocalInput::SendLetterKey(int vk, bool down) {
  if (TrackWinKeys(vk, down)) return;
  // Without the place's flag the sink presses the layout's key of the letter's symbol.
  SendAll({KeyInput(vk, !down, IsExtendedKey(vk))});
}

// Modifiers go down in the order listed and come up in reverse, all in one list. They are not
// tracked as held Windows keys. Win+L leaves before any record is built, so its other modifiers
// are dropped.
void XLocalInput::Chord(int vk, bool ctrl, bool alt, bool shift, bool win) {
  std::vector<int> mods;
  if (ctrl) mods.push_back(0xA2);
  if (alt) mods.push_back(0xA4);
  if (shift) mods.push_back(0xA0);
  if (win) mods.push_back(0x5B);
  if (win && (vk & 0xFF) == 0x4C) {
    LockFromWinL();
    return;
  }
  std::vector<InputRecord> list;
  for (int m : mods) list.push_back(KeyInput(m, false, false));
  const bool ext = IsExtendedKey(vk);
  list.push_back(KeyInput(vk, false, ext));
  list.push_back(KeyInput(vk, true, ext));
  for (auto it = mods.rbegin(); it != mods.rend(); ++it) list.push_back(KeyInput(*it, true, false));
  SendAll(list);
}

void XLocalInput::Type(const std::string& raw) {
  std::string text;
  text.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;  // CR LF becomes LF
    text.push_back(raw[i]);
  }
  const std::u16string units = Sys::Utf8ToUtf16(text);
  std::vector<InputRecord> list;
  // Works on UTF-16 units, so a character outside the basic plane becomes two down and up pairs,
  // one for each surrogate. Digits go as keys because their character codes equal their key codes.
  for (char16_t u : units) {
    if (u == u'\n') {
      list.push_back(KeyInput(13, false, false));
      list.push_back(KeyInput(13, true, false));
    } else if (u >= u'0' && u <= u'9') {
      list.push_back(KeyInput(u, false, false));
      list.push_back(KeyInput(u, true, false));
    } else {
      list.push_back(UnicodeInput(u, false));
      list.push_back(UnicodeInput(u, true));
    }
  }
  SendAll(list);
}

void XLocalInput::Open(const std::string& target) {
  if (p_.open) p_.open(target);
}

void XLocalInput::Mouse(const std::string& kind, const std::string& button, int x, int y, int notches) {
  const VirtualScreen s = p_.sink ? p_.sink->Screen() : VirtualScreen{};
  InputRecord r;
  r.type = InputRecord::Mouse;
  // Scales a pixel to 0 to 65535 across the whole virtual screen: at width 1920, x 1919 gives 1919
  // * 65535 / 1919 = 65535. The maximum avoids dividing by zero on a screen one pixel wide, and
  // the 64-bit product avoids overflow on wide ones.
  r.dx = static_cast<int32_t>(static_cast<int64_t>(x - s.left) * 65535 / std::max(s.width - 1, 1));
  r.dy = static_cast<int32_t>(static_cast<int64_t>(y - s.top) * 65535 / std::max(s.height - 1, 1));
  uint32_t b = 0;
  if (kind == Press) b = button == Right ? F::RightDown : button == Middle ? F::MiddleDown : F::LeftDown;
  else if (kind == Release) b = button == Right ? F::RightUp : button == Middle ? F::MiddleUp : F::LeftUp;
  else if (kind == WheelKind) b = F::Wheel;
  r.mouseData = kind == WheelKind ? static_cast<uint32_t>(notches * 120) : 0;
  // The move is part of the same record, so a press or wheel turn takes effect at the given point;
  // an unknown kind only moves.
  r.flags = b | F::Move | F::VirtualDesk | F::AbsoluteMove;
  r.extraInfo = Marker;
  SendAll({r});
}

void XLocalInput::MouseRaw(int dx, int dy) {
  InputRecord r;
  r.type = InputRecord::Mouse;
  r.dx = dx;
  r.dy = dy;
  r.flags = F::Move;
  r.extraInfo = Marker;
  SendAll({r});
}

void XLocalInput::Button(const std::string& button, bool down) {
  InputRecord r;
  r.type = InputRecord::Mouse;
  r.extraInfo = Marker;
  if (button == Right) r.flags = down ? F::RightDown : F::RightUp;
  else if (button == Middle) r.flags = down ? F::MiddleDown : F::MiddleUp;
  else if (button == Extra1 || button == Extra2) {
    // Both extra buttons share one pair of flags, and mouseData says which is meant.
    r.flags = down ? F::XDown : F::XUp;
    r.mouseData = button == Extra1 ? 1 : 2;
  } else r.flags = down ? F::LeftDown : F::LeftUp;
  SendAll({r});
}

void XLocalInput::Wheel(int notches, bool horizontal) {
  InputRecord r;
  r.type = InputRecord::Mouse;
  r.mouseData = static_cast<uint32_t>(notches * 120);
  r.flags = horizontal ? F::HWheel : F::Wheel;
  r.extraInfo = Marker;
  SendAll({r});
}

void XLocalInput::LockWorkStation() {
  const bool ok = p_.lock && p_.lock();
  Base::App::Log(std::string("local input: lock the session: ") + (ok ? "done" : "refused"));
}

std::string XLocalInput::ForegroundName() {
  const int pid = p_.sink ? p_.sink->ForegroundPid() : 0;
  if (pid <= 0 || pid == getpid() || !p_.processName) return {};
  return Sys::AsciiLower(p_.processName(pid));
}

// Only the two codes with bit 0x100 change, and only when the layout's low 16 bits are the Korean
// language id: 0x1A5 becomes 0x15, while 0xA5 stays as it is.
int XLocalInput::ImeKey(int code) {
  if (code != 0x1A5 && code != 0x1A3) return code;
  const uint32_t layout = p_.sink ? p_.sink->ForegroundLayout() : 0;
  if ((layout & 0xFFFF) != 0x0412) return code;
  return code == 0x1A5 ? 0x15 : 0x19;
}

bool XLocalInput::CanOpenInputDesktop() { return !p_.desktopOpen || p_.desktopOpen(); }

bool XLocalInput::PlaySound(const std::vector<uint8_t>& file) {
  if (file.empty() || !p_.sound) return false;
  p_.sound->PlaySound(std::string(file.begin(), file.end()));
  return true;
}

// No window, this program's own window and a missing uid reader all count as not elevated.
bool XLocalInput::ForegroundElevated() {
  const int pid = p_.sink ? p_.sink->ForegroundPid() : 0;
  if (pid <= 0 || pid == getpid() || !p_.processUid) return false;
  const int64_t uid = p_.processUid(pid);
  if (uid == -1) return false;  // the process is gone
  if (uid < 0) return true;     // it is there, but what it runs as cannot be read
  // A window of another user (root's, for one) is the more privileged one.
  return uid != static_cast<int64_t>(getuid());
}

}  // namespace Pylonar::Companion
