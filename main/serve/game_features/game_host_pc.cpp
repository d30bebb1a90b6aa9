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

StreamGameHooks GameHostHooks(std::shared_ptr<FpsCap> cap) {
  StreamGameHooks h;
  h.resume = [](const std::string& reason) { return GamePause::Resume(reason); };
  // The grace time lets a viewer whose link dropped come back before the game stops.
  h.pause = [](const std::string& reason) { GamePause::Pause(reason, 5000); };
  h.capApply = [cap](const void* owner, int32_t fps) { cap->Apply(owner, fps); };
  h.capChange = [cap](const void* owner, int32_t fps) { return cap->Change(owner, fps); };
  h.capRelease = [cap](const void* owner, const std::string& reason) { cap->Release(owner, reason); };
  h.capNow = [cap] { return std::make_pair(cap->Fps(), cap->Mode()); };
  h.holdGpu = [](const std::string& display) -> std::shared_ptr<void> {
    return std::shared_ptr<RovOdad::User>(RovOdad::Hold(display));
  };
  return h;
}

void GameHostPc::InitGamePause() {
  GamePause::SetForegroundPid([] { return static_cast<int64_t>(SessionForegroundPid()); });
  // The session's unlock, seen as logind's locked hint going from set to clear.
  GamePause::SetUnlockRegistrar([] {
    static std::atomic<bool> wasLocked{PcPower::SessionLocked()};
    static std::unique_ptr<Sys::SessionWatch> watch = std::make_unique<Sys::SessionWatch>([] {
      bool now = PcPower::SessionLocked();
      if (wasLocked.exchange(now) && !now) GamePause::OnSessionUnlocked();
    });
  });
}

void GameHostPc::StartGameFeatures() {
  GameFeatures::Check();
  LidState::Start();
}

void GameHostPc::StartGamePause() {
  GamePause::Resume("start-up");
  cap_->RecoverAtStart("start-up");
}

}  // namespace Pylonar::Companion
