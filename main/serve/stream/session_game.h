// The game host's part of one viewer session: a game frozen when an earlier viewer went away
// runs again, in game mode every game renders no faster than the stream carries (the cap
// follows the viewer's frame rate), the GPU is kept awake while the session encodes on it,
// and at the end the game waits when the player went away or asked for a pause, and the cap
// and the GPU are given back. Private to the stream library.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "main/serve/neighbours/stream_game.h"

namespace Pylonar::Companion {

class SessionGame {
 public:
  // The hooks of the game host; `owner` holds the cap (the session).
  SessionGame(const StreamGameHooks& hooks, const void* owner) : hooks_(hooks), owner_(owner) {}

  // A frozen game thawed for this session: its name for the viewer.
  void Resume();
  const std::optional<std::string>& Thawed() const { return thawed_; }
  // Every game held to `fps`, and the cap changed to the viewer's new rate (true when it did).
  void Cap(int32_t fps);
  bool ChangeCap(int32_t fps);
  // The cap now in force, into a message (nothing without one).
  void PutFrameCap(nlohmann::json& m) const;
  // The GPU of the display the encoder reports kept awake.
  void HoldGpu(const std::string& display);
  // The session ends: in game mode the game waits when the player went away without a word or
  // asked for it (first), and the GPU and the cap go back (once the encoder stopped).
  void Pause(bool gameMode, bool goodbye, bool pauseAsked, bool stopping);
  void Release();

 private:
  const StreamGameHooks& hooks_;
  const void* const owner_;
  std::optional<std::string> thawed_;
  std::shared_ptr<void> gpuHold_;
};

}  // namespace Pylonar::Companion
