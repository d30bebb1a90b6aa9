// The browser's input on this PC, executed on the session's input thread: keys (by name or
// code), text, the named chords, the desktop pointer and the wheel, the release of everything
// held, and the view-only gate before them. On the secure desktop the input goes through the
// service's route instead of this PC's injector. A friend session shares the keyboard with the
// person at this PC from its first key on.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "main/serve/input/owner_keys.h"
#include "main/serve/input/viewer_input.h"
#include "main/serve/neighbours/desk_neighbours.h"
#include "main/webremote/game/pointer_helpers.h"
#include "main/webremote/web_remote.h"

namespace Pylonar::Web {

class DeskInput {
 public:
  using Json = nlohmann::json;
  using Session = WebRemote::Session;

  static constexpr size_t TextMax = 2000;
  static constexpr int WheelMax = 20;

  // The named chords: (key, ctrl, alt, shift, win).
  struct Chord {
    int key;
    bool ctrl, alt, shift, win;
  };

  // What the input reads of the desk; every member is set.
  struct Parts {
    // The secure desktop's input while its frames are shown; none: this PC's desktop.
    std::function<std::shared_ptr<Companion::SecureRoute>()> secureRoute;
    // Lets go of the secure desktop's modifiers; nothing while its frames are not shown.
    std::function<void()> releaseSecureModifiers;
    // The desktop rectangle the picture shows.
    std::function<Game::Rect()> captured;
    // Takes a place on the picture (fractions `x`, `y`) onto a followed window, if any.
    std::function<void(double x, double y, int32_t& px, int32_t& py)> mapToWindow;
    // Lets go of the buttons of the locked pointer.
    std::function<void()> releaseLocked;
    // A support session that shares one window: whether a press at that desktop point lands
    // on it, and whether it has the keyboard focus (true otherwise). Unset: always.
    std::function<bool(int32_t x, int32_t y)> targetHasPoint;
    std::function<bool()> targetHasFocus;
  };

  // A friend session shares the keyboard through `ownerKeys`; none: its keys go as they come.
  DeskInput(Session& session, std::shared_ptr<Companion::LocalInput> input,
            std::shared_ptr<Companion::OwnerKeys> ownerKeys, Parts parts);

  // The key name map: browser key names (KeyboardEvent.code) to virtual-key codes, 0x100 for
  // an extended key.
  static std::optional<int> KeyCode(std::string_view name);
  static std::optional<Chord> NamedChord(std::string_view name);

  // True when message kind `type` is input that a view-only session drops; it is counted and
  // dropped then. Letting go of what is held always goes through in a support session.
  bool DropsViewOnly(const std::string& type);
  // Executes one input message; false: `type` is not input.
  bool Control(const std::string& type, const Json& m);
  void ReleaseKeys();
  void ReleaseButtons();
  // Ends the friend's share of the keyboard.
  void EndSharedKeys();

  std::atomic<bool> viewOnly{false};

 private:
  void Key(int code, bool down);
  void PressChord(const Chord& chord);
  void Pointer(const Json& m);

  Session& s_;
  std::shared_ptr<Companion::LocalInput> input_;
  const std::shared_ptr<Companion::OwnerKeys> owner_;
  Parts p_;
  // The input thread's own.
  std::set<int> heldKeys_;
  std::set<std::string> heldButtons_;
  int32_t lastPointerX_ = 0, lastPointerY_ = 0;
  // A press of a key (or text) while the shared window of a support session lacks the focus:
  // dropped, with one log line until a key passes again.
  bool HeldBackKey(const std::string& type, const Json& m);
  bool keysHeldBack_ = false;
  std::set<std::string> viewOnlyDropped_;
  int viewOnlyCount_ = 0;
  // A friend session's share of the keyboard with the person at this PC is registered.
  std::atomic<bool> ownerKeys_{false};
};

}  // namespace Pylonar::Web
