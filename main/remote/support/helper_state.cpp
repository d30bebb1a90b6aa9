#include "main/remote/support/helper_state.h"

#include "platform/json_fields.h"
#include "main/base/lang.h"
#include "main/remote/support/helper_protocol.h"
#include "main/serve/support/support.h"

namespace Pylonar::Companion {

namespace C = ChannelProtocol;

namespace {
// A yes of the helped PC, which may also say it as a number.
bool SaysYes(const nlohmann::json& o, const char* key) {
  if (const auto n = Base::JsonFields::Number(o, key)) return *n != 0;
  return Base::JsonFields::FoundFlag(o, key) == true;
}
}  // namespace

#define PYLONAR_STATE_TEXT(name, field) \
  std::string HelperState::name() const { \
    std::lock_guard lock(m_);           \
    return field;                       \
  }
PYLONAR_STATE_TEXT(PeerName, peerName_)
PYLONAR_STATE_TEXT(LabelText, label_)
PYLONAR_STATE_TEXT(Pair, pair_)
PYLONAR_STATE_TEXT(ShareId, shareId_)
#undef PYLONAR_STATE_TEXT

bool HelperState::IsShareView() const {
  std::lock_guard lock(m_);
  return !shareId_.empty();
}

void HelperState::SetPeerName(const std::string& name) {
  std::string cleaned = Support::CleanText(name, PeerNameMax);
  std::lock_guard lock(m_);
  peerName_ = std::move(cleaned);
}

bool HelperState::FillPeerName(const std::string& name) {
  std::string cleaned = Support::CleanText(name, PeerNameMax);
  std::lock_guard lock(m_);
  if (!peerName_.empty()) return false;
  peerName_ = std::move(cleaned);
  return true;
}

void HelperState::SetLabel(const std::string& label) {
  std::lock_guard lock(m_);
  label_ = label;
}

void HelperState::SetShareId(const std::string& shareId) {
  std::lock_guard lock(m_);
  shareId_ = shareId;
}

void HelperState::SetHostSize(int width, int height) {
  hostWidth_ = width;
  hostHeight_ = height;
}

void HelperState::Restart(bool relayed, const std::string& pair) {
  std::lock_guard lock(m_);
  Relayed = relayed;
  pair_ = pair;
  bytesReceived_ = 0;
  Stalled = SharingPaused = InputPaused = ClipboardAllowed = false;
  label_.clear();
}

void HelperState::ClearHost() {
  InputPaused = ClipboardAllowed = DrawPermitted = DrawModeOn = ChatLevel = ControlAsked = false;
  hostVersion_ = 0;
}

void HelperState::Forget() {
  {
    std::lock_guard lock(m_);
    peerName_.clear();
    label_.clear();
  }
  ViewOnly = true;
  WatchOnlyPeer = false;
}

void HelperState::MarkWatchOnly(const nlohmann::json* entry, const std::string& kind) {
  bool watch = kind == C::WatchOnlyKey;
  if (entry && entry->is_object() && SaysYes(*entry, C::WatchOnlyKey)) watch = true;
  if (!watch) return;
  WatchOnlyPeer = true;
  ViewOnly = true;
  std::lock_guard lock(m_);
  peerName_ = Base::Lang::Tr("화면 구경꾼");
}

}  // namespace Pylonar::Companion
