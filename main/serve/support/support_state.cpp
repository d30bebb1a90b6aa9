#include "main/serve/support/support_state.h"

#include <algorithm>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/cloud/account/call_guard.h"
#include "main/serve/support/support.h"
#include "main/serve/support/support_guard.h"
#include "main/serve/support/support_shared.h"

namespace Pylonar::Companion {

namespace P = RoomProtocol;
using Base::Lang;
using nlohmann::json;

namespace SupportTexts {
std::string RoomGone() { return Lang::Tr("지원 방이 더 이상 없습니다."); }
std::string Left() { return Lang::Tr("지원자가 나갔습니다."); }
std::string Refused() { return Lang::Tr("지원 요청을 거절했습니다."); }
std::string Lost() { return Lang::Tr("지원 연결이 끊어졌습니다."); }
std::string Stopped() { return Lang::Tr("지원을 중단했습니다."); }
std::string UnknownHelper() { return Lang::Tr("알 수 없는 지원자"); }
std::string Connecting() { return Lang::Tr("연결하는 중…"); }
}  // namespace SupportTexts

std::pair<bool, std::string> GuardHooks(const std::shared_ptr<SupportGuard>& guard) {
  return guard ? guard->HooksWorking() : std::pair<bool, std::string>{false, "no input guard"};
}

const char* SupportPhaseName(SupportPhase phase) {
  using Phase = SupportPhase;
  switch (phase) {
    case Phase::Idle: return "Idle";
    case Phase::Making: return "Making";
    case Phase::Waiting: return "Waiting";
    case Phase::Joining: return "Joining";
    case Phase::Asking: return "Asking";
    case Phase::Connecting: return "Connecting";
    case Phase::Connected: return "Connected";
    case Phase::Ended: return "Ended";
  }
  return "?";
}

bool CurrentRoom::ReadPeer(const json& reply) {
  auto peer = reply.find(P::PeerKey);
  if (peer == reply.end() || !peer->is_object()) return false;
  std::string name = Support::CleanText(P::TextOf(*peer, P::NameKey), Support::HelperNameMax);
  std::string label = Support::CleanLabel(P::TextOf(*peer, P::LabelKey));
  const std::string seen = peer->dump();
  if (decision.empty()) {
    // Before the person's decision the names are the room's own peer's, as it reads now.
    const bool changed = seen != peerSeen || name != helperName || label != helperLabel;
    if (changed) {
      helperName = name;
      helperLabel = label;
    }
    peerSeen = seen;
    return changed;
  }
  if (seen == consentedPeer) return false;
  // A peer other than the one the person let in (the room announced another one): the next
  // offer asks again, and no control granted before carries over. The room holds one helper,
  // so the same announcement is the same helper, named or not: its next offer (the relayed
  // attempt after a failed direct one) is not asked about again.
  Base::App::Log("support: a new helper in the room; asking again");
  helperName = name;
  helperLabel = label;
  peerSeen = seen;
  consentedPeer.clear();
  decision.clear();
  viewOnly = true;
  scope = P::DefaultScope;
  return true;
}

std::string CurrentRoom::ShownHelper() const { return helperName.empty() ? SupportTexts::UnknownHelper() : helperName; }

CurrentRoom SupportState::TakeRoomLocked() {
  if (room.cancel) room.cancel->Cancel();
  ++generation;
  return std::exchange(room, CurrentRoom{});
}

bool SupportState::NoteHeld(const std::exception& error) {
  const auto* held = dynamic_cast<const Cloud::CallHeldException*>(&error);
  if (!held) return false;
  std::lock_guard lock(m);
  heldUntil = std::max(heldUntil, held->HeldUntilTick());
  return true;
}

}  // namespace Pylonar::Companion
