#include "main/serve/game_features/game_host_pc.h"

#include "main/serve/game_features/fps_cap.h"
#include "main/serve/game_features/game_features.h"
#include "main/serve/game_features/game_pause.h"
#include "main/serve/game_features/tool_limiter.h"
#include "main/serve/input/local_input.h"
#include "main/serve/panels/pc_power.h"
#include "platform/systemd/session_watch.h"

#include <atomic>
#include <memory>

namespace Pylonar::Companion {

void GameHostPc::InitGamePause() {
  // No graphics driver limiter on this system yet: the frame-rate tool's profile serves.
  FpsCap::SetLimiters(nullptr, std::make_shared<ToolLimiter>());
  GamePause::SetForegroundPid([] {
    static std::shared_ptr<InputSink> sink = MakeXTestSink();
    return sink ? static_cast<int64_t>(sink->ForegroundPid()) : int64_t{0};
  });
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
