#include "main/remote/support/helper_keep_alive.h"

#include <nlohmann/json.hpp>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/remote/support/helper_protocol.h"
#include "main/remote/support/support_helper.h"

namespace Pylonar::Companion {

namespace C = ChannelProtocol;
using nlohmann::json;

void HelperKeepAlive::Start(std::weak_ptr<SupportHelper> owner, uint32_t generation) {
  // The helper owns this part: while the lock holds the helper, the part is there.
  auto timer = Sys::GetClock().Schedule(PingMs, PingMs, [this, owner, generation] {
    if (auto self = owner.lock()) Tick(generation);
  });
  std::lock_guard lock(m_);
  if (helper_.Generation() == generation) timer_ = std::move(timer);
}

void HelperKeepAlive::Stop() {
  std::unique_ptr<Sys::Timer> timer;
  {
    std::lock_guard lock(m_);
    timer = std::move(timer_);
  }
  if (timer) timer->Cancel();
}

void HelperKeepAlive::Tick(uint32_t generation) {
  if (helper_.Generation() != generation || helper_.GetPhase() != SupportHelper::Phase::Connected) return;
  helper_.Send(json{{C::TypeKey, C::Ping}, {C::TickKey, Sys::TickMs()}});
  if (Sys::TickMs() - lastReceive_.load() <= LostMs) {
    UpdateStall();
    return;
  }
  helper_.Over(Base::Lang::Tr("지원 연결이 끊어졌습니다."), true, C::HelperRole);
}

void HelperKeepAlive::UpdateStall() {
  auto& state = helper_.State();
  const bool stalled = state.SharingPaused ||
                       (!state.Relayed && !state.WatchOnlyPeer && Sys::TickMs() - lastVideo_.load() > StallMs);
  if (state.Stalled.exchange(stalled) == stalled) return;
  Base::App::Log(stalled ? "support helper: the picture stalled" : "support helper: the picture runs again");
  helper_.Changed();
}

}  // namespace Pylonar::Companion
