/*
 * Passes a session's stages on to the game host's optional hooks, skipping those that are unset,
 * and keeps only what two of them hand back: the thawed game's name and the hold on the GPU.
 */
#include "main/serve/stream/session_game.h"

#include "main/serve/stream/viewer_session.h"

namespace Pylonar::Companion {

using namespace StreamSupport;

void SessionGame::Resume() {
  if (hooks_.resume) thawed_ = hooks_.resume("a viewer came back");
}

void SessionGame::Cap(int32_t fps) {
  if (hooks_.capApply) hooks_.capApply(owner_, fps);
}

bool SessionGame::ChangeCap(int32_t fps) { return hooks_.capChange && hooks_.capChange(owner_, fps); }

void SessionGame::PutFrameCap(nlohmann::json& m) const {
  if (!hooks_.capNow) return;
  const auto [fps, source] = hooks_.capNow();
  if (fps <= 0) return;
  m[P::FrameCap] = fps;
  m[P::CapSource] = source;
}

void SessionGame::HoldGpu(const std::string& display) {
  if (hooks_.holdGpu) gpuHold_ = hooks_.holdGpu(display);
}

// A goodbye without a pause request leaves the game running. A viewer that went without one pauses
// it whatever pauseAsked says, unless stopping is set.
void SessionGame::Pause(bool gameMode, bool goodbye, bool pauseAsked, bool stopping) {
  if (gameMode && hooks_.pause && (!goodbye || pauseAsked) && !stopping)
    hooks_.pause(goodbye ? "the viewer asked for a pause" : "the viewer went away");
}

void SessionGame::Release() {
  gpuHold_.reset();
  if (hooks_.capRelease) hooks_.capRelease(owner_, "stream ended");
}

}  // namespace Pylonar::Companion
