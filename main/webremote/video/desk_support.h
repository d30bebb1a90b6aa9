// The support side of a browser desk: the helper's channel words taken as the desk's own
// messages, its pointer dots and marks drawn on this PC's screen, the gate of its input, this
// PC's hello in the helper's form, and the follower of a window scope on the running stream.
//
// Threads: the channel's thread brings the helper's messages (Incoming); the window follower's
// checks run on the clock's timer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/serve/input/point_overlay.h"
#include "main/webremote/game/capture_target.h"
#include "main/webremote/video/screen_encoder.h"
#include "main/webremote/web_remote.h"

namespace Pylonar::Web {

class DeskSupport {
 public:
  using Json = nlohmann::json;
  using Session = WebRemote::Session;
  using OverlayMaker = std::function<std::unique_ptr<Companion::PointOverlay>()>;

  // How often a window scope's follower looks at the capture.
  static constexpr int64_t WindowCheckMs = 500;

  // What the support side reads of the desk; every member is set.
  struct Parts {
    WithStreamFn withStream;
    // The picture the helper draws on: the followed window's part of the screen, else the
    // captured rectangle.
    std::function<Game::Rect()> picture;
    // The helper's marks are not drawn now (the desk ended, or the secure desktop is shown).
    std::function<bool()> marksHidden;
  };

  // `overlay` makes the overlay of the helper's marks on the first one; unset: they are not
  // shown.
  DeskSupport(Session& session, std::shared_ptr<ScreenEncoder> encoder, OverlayMaker overlay, Parts parts);

  // One helper message as the browser message the desk executes; none: not served here.
  static std::optional<Json> FromHelper(const Json& m);
  // A helper message as the messages the desk executes (none for a mark, which is drawn here).
  std::vector<Json> Incoming(Json m);
  // This PC's hello in the helper's form.
  Json Ready(Json ready);
  // The helper's input acts now.
  bool InputOpen();
  // The start flags of a support stream that shows `target`.
  static uint32_t StreamFlags(const std::string& target);
  std::shared_ptr<Game::TargetFollower> FollowWindow(uint64_t window, Game::TargetFollower::Events events);
  // The follower FollowWindow makes, over any encoder and stream.
  static std::shared_ptr<Game::TargetFollower> WindowFollower(std::shared_ptr<ScreenEncoder> encoder, WithStreamFn withStream,
                                                              uint64_t window, Game::TargetFollower::Events events);
  void EndOverlay();

 private:
  // A helper's dot, mark or clearing, drawn in the picture's rectangle; false: not one of them.
  bool Mark(const Json& m);

  Session& s_;
  std::shared_ptr<ScreenEncoder> encoder_;
  OverlayMaker makeOverlay_;
  Parts p_;
  std::mutex overlayMu_;
  std::unique_ptr<Companion::PointOverlay> overlay_;
  // The channel's thread's own.
  std::set<std::string> unknownKinds_;
};

}  // namespace Pylonar::Web
