// Pointer helpers of a browser session's input thread: the repeat filter (a relative motion
// once per id, absolute moves only in rising order, which also keeps one copy of an event that
// came on both channels), the locked-pointer path of games (relative motion and buttons by
// name), the buttons it holds and their release, the mapping of a position onto a followed
// window, and the tests that keep a support session's input inside its target window.
#pragma once

#include <climits>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/serve/neighbours/desk_neighbours.h"

namespace Pylonar::Web::Game {

using Json = nlohmann::json;

struct Rect {
  int32_t x = 0, y = 0, width = 0, height = 0;
};

// A window the session follows (the launched game's, or the target window).
class FollowedWindow {
 public:
  virtual ~FollowedWindow() = default;
  virtual bool HasWindow() = 0;
  // The desktop area the stream shows; read under the stream lock, empty without a stream.
  virtual Rect View() = 0;
  // The nearest point inside the window's frame.
  virtual std::pair<int32_t, int32_t> Clamp(int32_t x, int32_t y) = 0;
};

// What the window tests ask of the desktop (X11: EWMH and XQueryPointer).
class WindowDesk {
 public:
  using Handle = uint64_t;
  virtual ~WindowDesk() = default;
  virtual std::optional<std::pair<int32_t, int32_t>> Cursor() = 0;
  // The top-level window at a point, 0 when none.
  virtual Handle TopLevelAt(int32_t x, int32_t y) = 0;
  virtual Handle TopLevelOf(Handle w) = 0;
  virtual Handle Foreground() = 0;
  virtual bool OwnWindow(Handle w) = 0;
};

struct PointerSession {
  std::function<bool()> gameModeActive, secureFrames, supportSession, windowAway;
  // The play session's guards of the shared window; unset: they pass.
  std::function<bool()> foregroundIsShared, cursorOverShared;
  std::function<void()> keepCursorInShared;
  std::function<uint64_t()> targetWindow;
};

class PointerHelpers {
 public:
  static constexpr const char* IdKey = "id";
  static constexpr const char* KindKey = "kind";
  static constexpr const char* ButtonKey = "button";
  static constexpr const char* DxKey = "dx";
  static constexpr const char* DyKey = "dy";
  static constexpr const char* LockedKey = "locked";
  static constexpr const char* MoveKind = "move";
  static constexpr const char* RelativeKind = "relative";
  static constexpr const char* DownKind = "down";
  static constexpr const char* UpKind = "up";
  static constexpr size_t SeenMax = 1024;
  static constexpr int MotionMax = 4000;
  static constexpr int32_t CursorPoint = INT32_MIN;

  PointerHelpers(PointerSession session, std::shared_ptr<Companion::LocalInput> input,
                 std::shared_ptr<WindowDesk> desk = nullptr);

  // True: drop the message (applied already or out of order).
  bool IsRepeat(const Json& m);
  static bool UsesLockedPath(const Json& m);
  void Locked(const Json& m);
  void ReleaseLockedButtons();
  std::set<std::string> HeldButtons();
  // Maps fractions onto the followed window when it has one; px, py are left unchanged
  // otherwise.
  static void MapToWindow(FollowedWindow* follower, double x, double y, int32_t& px, int32_t& py);
  bool TargetHasPoint(int32_t x, int32_t y);
  bool TargetHasFocus();

 private:
  bool Call(const std::function<bool()>& f, bool def) { return f ? f() : def; }

  PointerSession s_;
  std::shared_ptr<Companion::LocalInput> input_;
  std::shared_ptr<WindowDesk> desk_;
  std::unordered_set<int64_t> seen_;
  std::deque<int64_t> seenOrder_;
  int64_t lastMoveSeq_ = 0;
  std::mutex heldMu_;
  std::set<std::string> held_;
};

}  // namespace Pylonar::Web::Game
