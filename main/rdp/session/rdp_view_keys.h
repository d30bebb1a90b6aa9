// The keys a session view sends for the person: single keys, chords and combinations played
// in order (a wait in a plan holds the rest back), typed text, a program started through the
// Run box, and the keys menus of the session bar. UI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "main/rdp/session/rdp_keys.h"
#include "main/kit/ui_timer.h"

class QMenu;

namespace Pylonar::Rdp {

class FreeRdpSurface;

class RdpViewKeys {
 public:
  explicit RdpViewKeys(FreeRdpSurface& surface) : surface_(surface) {}

  void SendKey(int32_t vk, bool down);
  void SendChord(const std::vector<KeyEntry>& keys);
  void SendCombo(int32_t vk, bool ctrl, bool alt, bool shift, bool win);
  void SendCtrlAltDel();
  void TypeText(const std::string& text);
  void RunProgram(const std::string& command);
  void FillKeysMenu(QMenu& menu);
  void FillDesktopKeysMenu(QMenu& menu);
  // Ends a plan being played.
  void Stop() { timer_.Stop(); }

 private:
  // Plays the actions after those still queued.
  void Play(std::vector<KeyAction> actions);

  FreeRdpSurface& surface_;
  std::vector<KeyAction> queue_;
  UI::UiTimer timer_;
};

}  // namespace Pylonar::Rdp
