// Game mode of a browser desk and what comes with it: the switch itself (GameMode over the
// running stream), the video channel with its pads, the locked pointer, the launched games and
// the virtual displays, each fed from the desk's control messages and stream starts.
//
// Threads: the input thread brings the control messages; the stream start (EnsureDisplays)
// runs under the desk's video lock; the video channel's messages come on the peer's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "main/webremote/game/browser_displays.h"
#include "main/webremote/game/browser_games.h"
#include "main/webremote/game/game_mode.h"
#include "main/webremote/game/pointer_helpers.h"
#include "main/webremote/game/video_channel.h"
#include "main/webremote/video/screen_encoder.h"
#include "main/webremote/web_remote.h"

namespace Pylonar::Web {

struct DeskNeighbours;

class DeskGame {
 public:
  using Json = nlohmann::json;
  using Session = WebRemote::Session;

  // What game mode reads of the desk and does to it; every member is set.
  struct Parts {
    std::function<bool()> ended;
    // The secure desktop's frames are shown, are wanted, and its input route is open.
    std::function<bool()> secureFrames, secureWanted, secureInput;
    // The capture target: its window is away, its window (0: none), it is the whole screen.
    std::function<bool()> windowAway;
    std::function<uint64_t()> targetWindow;
    std::function<bool()> targetIsScreen;
    // The running stream starts again for `why`; nothing without one.
    std::function<void(const char* why)> restart;
    // The stream's frame rate now.
    std::function<int32_t()> fps;
    // Runs a call on the running stream under the video lock, for a launched game's follower.
    std::function<int32_t(const std::function<int32_t(void*)>&)> withStream;
  };

  // `encoder` is the running stream as game mode drives it.
  DeskGame(Session& session, const DeskNeighbours& n, Parts parts, std::shared_ptr<Game::GameEncoder> encoder);

  // One control message of game mode, the games or the locked pointer; false: not one of them.
  bool Control(const std::string& type, const Json& m);
  // A stream start on `monitor` at `size` (the video lock held): the virtual displays it needs.
  void EnsureDisplays(int32_t& monitor, const std::function<Video::Size()>& size);
  // The session's input has ended: the pads, the locked buttons, the games and the displays.
  void End();

  Game::GameMode& Mode() { return *game_; }
  Game::VideoChannel& Channel() { return *channel_; }
  Game::PointerHelpers& LockedPointer() { return *pointer_; }
  // None without the games' host, or the displays' maker.
  Game::BrowserGames* Games() { return games_.get(); }

 private:
  Session& s_;
  Parts p_;
  std::unique_ptr<Game::PointerHelpers> pointer_;
  std::unique_ptr<Game::VideoChannel> channel_;
  std::shared_ptr<Game::GameMode> game_;
  std::unique_ptr<Game::BrowserGames> games_;
  std::unique_ptr<Game::BrowserDisplays> displays_;
};

}  // namespace Pylonar::Web
