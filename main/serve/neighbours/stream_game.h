// What a stream session in game mode asks of the game host: thawing a game it froze earlier,
// freezing the game when the player goes away, capping every game's frame rate to the
// stream's for the session, and keeping the GPU awake while it encodes on it. Each hook may be
// empty (the feature is not part of the program).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Pylonar::Companion {

struct StreamGameHooks {
  // A game frozen for an earlier session is thawed: its name for the viewer, none otherwise.
  std::function<std::optional<std::string>(const std::string& reason)> resume;
  // Freezes the foreground game a little later (only when the person allowed it).
  std::function<void(const std::string& reason)> pause;
  // The frame-rate cap held by one session (`owner`): taken, changed (true when it changed),
  // given back; and the cap now in force with the way it is held (0 and empty: none).
  std::function<void(const void* owner, int32_t fps)> capApply;
  std::function<bool(const void* owner, int32_t fps)> capChange;
  std::function<void(const void* owner, const std::string& reason)> capRelease;
  std::function<std::pair<int32_t, std::string>()> capNow;
  // Keeps the GPU out of its low power states for the encoder the session's display report
  // names; the hold lasts as long as the returned token (none: no hold taken).
  std::function<std::shared_ptr<void>(const std::string& display)> holdGpu;
};

}  // namespace Pylonar::Companion
