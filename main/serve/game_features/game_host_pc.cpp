#include "main/serve/game_features/game_host_pc.h"

#include "main/serve/game_features/fps_cap.h"
#include "main/serve/game_features/game_features.h"
#include "main/serve/game_features/game_pause.h"
#include "main/serve/game_features/gpu_hold.h"
#include "main/serve/input/local_input.h"
#include "main/serve/panels/pc_power.h"
#include "platform/systemd/session_watch.h"

#include <atomic>
#include <memory>

namespace Pylonar::Companion {

StreamGameHooks GameHostHooks(std::shared_ptr<FpsCap> cap, std::shared_ptr<GamePause> pause) {
  StreamGameHooks h;
  h.resume = [pause](const std::string& reason) { return pause->Resume(reason); };
  // The grace time lets a viewer whose link dropped come back before the game stops.
  h.pause = [pause](const std::string& reason) { pause->Pause(reason, 5000); };
  h.capApply = [cap](const void* owner, int32_t fps) { cap->Apply(owner, fps); };
  h.capChange = [cap](const void* owner, int32_t fps) { return cap->Change(owner, fps); };
  h.capRelease = [cap](const void* owner, const std::string& reason) { cap->Release(owner, reason); };
  h.capNow = [cap] { return std::make_pair(cap->Fps(), cap->Mode()); };
  // One GPU hold for every session these hooks serve: the holder beside the program, no driver
  // profiles on this system, its start on a thread of its own.
  h.holdGpu = [gpu = std::make_shared<RovOdad>(RovOdad::Neighbours{})](const std::string& display) -> std::shared_ptr<void> {
    return std::shared_ptr<RovOdad::User>(gpu->Hold(display));
  };
  return h;
}

std::shared_ptr<GamePause> SessionGamePause() {
  GamePause::Neighbours n;
  n.foregroundPid = [] { return static_cast<int64_t>(SessionForegroundPid()); };
  // The watch lives with the pause's record.
  n.watchUnlock = [watch = std::make_shared<std::unique_ptr<Sys::SessionWatch>>()](std::function<void()> unlocked) {
    auto wasLocked = std::make_shared<std::atomic<bool>>(PcPower::SessionLocked());
    *watch = std::make_unique<Sys::SessionWatch>([wasLocked, unlocked = std::move(unlocked)] {
      bool now = PcPower::SessionLocked();
      if (wasLocked->exchange(now) && !now) unlocked();
    });
  };
  return std::make_shared<GamePause>(std::move(n));
}

void GameHostPc::InitGamePause() { GamePause::Decide(SessionForegroundPid() > 0); }

void GameHostPc::StartGameFeatures() {
  GameFeatures::Check();
  LidState::Start();
}

void GameHostPc::StartGamePause() {
  pause_->Resume("start-up");
  cap_->RecoverAtStart("start-up");
}

}  // namespace Pylonar::Companion
