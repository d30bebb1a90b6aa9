#include "main/serve/game_features/game_host_pc.h"

#include "main/serve/game_features/fps_cap.h"
#include "main/serve/game_features/game_features.h"
#include "main/serve/game_features/game_pause.h"
#include "main/serve/game_features/gpu_hold.h"
#include "main/serve/game_features/tool_limiter.h"
#include "main/serve/input/local_input.h"
#include "main/serve/panels/pc_power.h"
#include "platform/systemd/session_watch.h"

#include <atomic>
#include <memory>

namespace Pylonar::Companion {

StreamGameHooks GameHostHooks() {
  StreamGameHooks h;
  h.resume = [](const std::string& reason) { return GamePause::Resume(reason); };
  // The grace time lets a viewer whose link dropped come back before the game stops.
  h.pause = [](const std::string& reason) { GamePause::Pause(reason, 5000); };
  h.capApply = [](const void* owner, int32_t fps) { FpsCap::Apply(owner, fps); };
  h.capChange = [](const void* owner, int32_t fps) { return FpsCap::Change(owner, fps); };
  h.capRelease = [](const void* owner, const std::string& reason) { FpsCap::Release(owner, reason); };
  h.capNow = [] { return std::make_pair(FpsCap::Fps(), FpsCap::Mode()); };
  h.holdGpu = [](const std::string& display) -> std::shared_ptr<void> {
    return std::shared_ptr<RovOdad::User>(RovOdad::Hold(display));
  };
  return h;
}

void GameHostPc::InitGamePause() {
  // No graphics driver limiter on this system yet: the frame-rate tool's profile serves.
  FpsCap::SetLimiters(nullptr, std::make_shared<ToolLimiter>());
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
  FpsCap::RecoverAtStart("start-up");
}

}  // namespace Pylonar::Companion
