#include "main/remote/support/helper_host_messages.h"

#include <algorithm>

#include "main/base/app.h"
#include "platform/json_fields.h"
#include "main/base/lang.h"
#include "main/base/platform_hooks.h"
#include "main/remote/support/helper_protocol.h"
#include "main/remote/support/support_helper.h"
#include "main/remote/viewer/stream_decoder.h"
#include "main/serve/support/support_protocol.h"

namespace Pylonar::Companion {

namespace C = ChannelProtocol;
using Base::Lang;
using nlohmann::json;

namespace {

namespace JsonFields = ::Pylonar::Base::JsonFields;

// A yes or no of the helped PC, which may also say it as a number (0 for no); none when the
// member is missing or of another type.
std::optional<bool> BoolOf(const json& o, const char* key) {
  if (const auto n = JsonFields::Number(o, key)) return *n != 0;
  return JsonFields::FoundFlag(o, key);
}
// Characters of a UTF-8 text.
size_t Chars(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80 ? 1 : 0;
  return n;
}
uint32_t Be32(const uint8_t* p) { return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]; }
void Log(const std::string& line) { Base::App::Log("support helper: " + line); }

std::vector<uint8_t> Base64Decode(const std::string& text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<uint8_t> out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=' || c == '\r' || c == '\n') continue;
    auto pos = alphabet.find(c);
    if (pos == std::string::npos) return {};
    acc = (acc << 6) | static_cast<uint32_t>(pos);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

}  // namespace

void HelperHostMessages::Reset() {
  std::lock_guard lock(m_);
  helloSeen_ = false;
  lastStatus_.clear();
}

void HelperHostMessages::OnMessage(const std::vector<uint8_t>& message) {
  keepAlive_.Received();
  helper_.State().CountReceived(static_cast<int64_t>(message.size()));
  if (message.empty()) return;
  try {
    switch (message[0]) {
      case C::VideoKind: {
        if (auto decoder = helper_.FrameSource()) decoder->PushPiece(message.data(), message.size());
        keepAlive_.VideoCame();
        if (helper_.State().Stalled) keepAlive_.UpdateStall();
        break;
      }
      case C::JsonKind: {
        json parsed = JsonFields::ReadOrThrow<json>(JsonFields::AsText(message).substr(1));
        OnJson(parsed);
        break;
      }
      case C::HostChunkKind: {
        if (helper_.State().WatchOnlyPeer) break;
        helper_.Received().Offer(message);
        break;
      }
      default: break;
    }
  } catch (const std::exception& e) {
    if (++jsonErrors_ <= LoggedErrors) Log(std::string("a message could not be handled: ") + e.what());
  }
}

void HelperHostMessages::OnJson(const json& m) {
  if (!m.is_object()) return;
  auto& state = helper_.State();
  const std::string type = JsonFields::Text(m, C::TypeKey);
  if (type == C::Hello) {
    OnHello(m);
  } else if (type == C::Chat) {
    std::string text = JsonFields::Text(m, C::TextKey);
    size_t n = Chars(text);
    if (n >= 1 && n <= ChatMax) ChatReceived(text);
  } else if (type == C::Clip) {
    std::string text = JsonFields::Text(m, C::TextKey);
    size_t n = Chars(text);
    if (state.WatchOnlyPeer || !state.ClipboardAllowed || n < 1 || n > HelperInput::ClipMax) return;
    // Remembered first: the clipboard's change may come back at once as an automatic send.
    helper_.Input().RememberClip(text);
    Base::Platform::WriteClipboardText(text);
    helper_.Notify(Lang::Tr("상대의 클립보드를 받았습니다."));
  } else if (type == C::InputPause) {
    bool on = BoolOf(m, C::FlagKey).value_or(false);
    state.InputPaused = on;
    if (on) helper_.Input().ReleaseKeys();
    helper_.Changed();
  } else if (type == C::ClipPermit) {
    if (state.WatchOnlyPeer || state.IsShareView()) return;
    bool on = BoolOf(m, C::FlagKey).value_or(false);
    state.ClipboardAllowed = on;
    helper_.Notify(on ? Lang::Tr("상대가 클립보드 공유를 켰습니다.") : Lang::Tr("상대가 클립보드 공유를 껐습니다."));
    helper_.Changed();
  } else if (type == C::DrawPermit) {
    if (state.WatchOnlyPeer) return;
    bool on = BoolOf(m, C::FlagKey).value_or(false);
    state.DrawPermitted = on;
    helper_.Notify(on ? Lang::Tr("상대가 화면에 그리기를 허락했습니다.") : Lang::Tr("상대가 화면에 그리기를 막았습니다."));
    helper_.Changed();
  } else if (type == C::Sharing) {
    bool on = BoolOf(m, C::FlagKey).value_or(true);
    state.SetLabel(on ? std::string() : Support::CleanText(JsonFields::Text(m, C::LabelKey), HelperState::LabelMax));
    state.SharingPaused = !on;
    helper_.Changed();
    keepAlive_.UpdateStall();
  } else if (type == C::Label) {
    std::string label = Support::CleanText(JsonFields::Text(m, C::LabelKey), HelperState::LabelMax);
    state.SetLabel(label);
    Log("label " + label);
    helper_.Changed();
  } else if (type == C::Status) {
    OnStatus(m);
  } else if (type == C::CursorPos) {
    auto x = JsonFields::Number(m, C::XKey), y = JsonFields::Number(m, C::YKey);
    if (x && y) CursorMoved(*x, *y, BoolOf(m, C::VisibleKey).value_or(true));
  } else if (type == C::CursorShape) {
    std::vector<uint8_t> png = Base64Decode(JsonFields::Text(m, C::PictureKey));
    static const uint8_t signature[4] = {137, 80, 78, 71};
    if (png.size() < 24 || !std::equal(signature, signature + 4, png.begin())) return;
    const uint32_t w = Be32(png.data() + 16), h = Be32(png.data() + 20);
    if (w < 1 || w > CursorMax || h < 1 || h > CursorMax) return;
    CursorImage(png, JsonFields::Int(m, C::HotXKey, 0), JsonFields::Int(m, C::HotYKey, 0));
  } else if (type == C::AskYes || type == C::AskNo) {
    const bool yes = type == C::AskYes;
    // Only the answer to this session's own question opens input.
    if (state.ControlAsked.exchange(false)) {
      if (yes && !state.WatchOnlyPeer) state.ViewOnly = false;
      helper_.Notify(yes ? Lang::Tr("상대가 제어를 허락했습니다.") : Lang::Tr("상대가 제어 요청을 거절했습니다."));
      helper_.Changed();
    }
    RequestAnswered(yes);
  } else if (type == C::ChatYes || type == C::ChatNo) {
    ChatAnswered(type == C::ChatYes);
  } else if (type == C::End || type == C::Bye) {
    OnHostEnd(m);
  } else if (type == C::FileOffer || type == C::FileEnd || type == C::FileAbort) {
    if (state.WatchOnlyPeer) return;
    std::string text = m.dump();
    std::vector<uint8_t> bytes{C::JsonKind};
    bytes.insert(bytes.end(), text.begin(), text.end());
    helper_.Received().Offer(std::move(bytes));
  } else if (type == C::ReplyAccept || type == C::ReplyRefuse || type == C::ReplySaved || type == C::ReplyFailed) {
    replies_.OnReply(m);
  }
  // Pong and unknown kinds: nothing.
}

void HelperHostMessages::OnHello(const json& m) {
  auto& state = helper_.State();
  // A hello that names no size (a change of the host's permissions) keeps the picture's.
  const int w = JsonFields::Int(m, C::WidthKey, state.HostWidth());
  const int h = JsonFields::Int(m, C::HeightKey, state.HostHeight());
  bool first = false;
  {
    std::lock_guard lock(m_);
    first = !helloSeen_;
  }
  if (!first && (w != state.HostWidth() || h != state.HostHeight())) {
    if (auto decoder = helper_.FrameSource()) decoder->Finish();
  }
  state.SetHostSize(w, h);
  // The host says whether it takes input now: it takes control back, or gives it again.
  if (const auto interactive = BoolOf(m, C::InteractiveKey)) {
    if (!*interactive) state.ViewOnly = true;
    else if (!state.WatchOnlyPeer && !state.IsShareView()) state.ViewOnly = false;
  }
  state.ClipboardAllowed = state.IsShareView() || BoolOf(m, C::ClipPermit).value_or(false);
  state.InputPaused = BoolOf(m, C::InputPause).value_or(false);
  if (BoolOf(m, C::RelayedKey) == true) state.Relayed = true;
  state.FillPeerName(JsonFields::Text(m, C::NameKey));
  if (BoolOf(m, C::WatchOnlyKey) == true) state.MarkWatchOnly(&m, C::WatchOnlyKey);
  const bool drawPermission = BoolOf(m, C::DrawPermit).value_or(false);
  if (first && !state.WatchOnlyPeer && state.ViewOnly && drawPermission) state.DrawModeOn = true;
  {
    std::lock_guard lock(m_);
    helloSeen_ = true;
  }
  state.DrawPermitted = state.WatchOnlyPeer || drawPermission;
  state.SetHostVersion(JsonFields::Int(m, C::VersionKey, 0));
  state.ChatLevel = JsonFields::Number(m, C::Chat).value_or(0) > 1;
  if (auto it = m.find(C::Status); it != m.end() && it->is_object()) OnStatus(*it);
  Log("hello " + std::to_string(w) + "x" + std::to_string(h) + (state.ViewOnly ? " view-only" : "") +
      (state.InputPaused ? " paused" : "") + (state.ClipboardAllowed ? " clipboard" : "") +
      (state.DrawPermitted ? " draw" : "") + (state.WatchOnlyPeer ? " watch-only" : "") + " v" +
      std::to_string(state.HostVersion()));
  helper_.Changed();
}

void HelperHostMessages::OnHostEnd(const json& m) {
  const std::string reason = JsonFields::Text(m, C::ReasonKey);
  std::string text;
  if (reason == C::HostClosedReason) text = Lang::Tr("상대가 지원 창을 닫았습니다.");
  else if (reason == RoomProtocol::DeviceRemovedReason) text = Lang::Tr("이 PC가 계정에서 제거되어 지원 세션이 끝났습니다.");
  else if (reason == RoomProtocol::AccountRemovedReason) text = Lang::Tr("이 계정이 삭제되어 지원 세션이 끝났습니다.");
  else if (helper_.State().IsShareView())
    text = reason == C::ShareBusyReason ? HelperConnection::ReasonText(C::ShareBusyReason) : Lang::Tr("상대가 화면 공유를 끝냈습니다.");
  else text = Lang::Tr("상대가 지원 세션을 끝냈습니다.");
  helper_.Over(text, false, C::GeneralReason);
}

void HelperHostMessages::OnStatus(const json& s) {
  std::string kind = JsonFields::Text(s, C::KindKey);
  if (kind.empty()) kind = C::NormalStatus;
  std::string text;
  if (kind == C::CountingStatus) {
    text = Lang::TrFormat("지금 {0}명이 이 화면을 보고 있습니다.", JsonFields::Int64(s, C::CountKey, 1));
  } else if (kind == C::FlagStatus) {
    text = BoolOf(s, C::FlagKey).value_or(false)
               ? Lang::Tr("상대 PC의 사용자가 입력을 잠시 막았습니다.")
               : Lang::TrFormat("상대 PC 상태: {0}", Support::CleanText(JsonFields::Text(s, C::DetailKey), StatusDetailMax));
  } else {
    text = Lang::Tr("상대 PC가 평소대로 동작합니다.");
  }
  std::string previous;
  {
    std::lock_guard lock(m_);
    if (text == lastStatus_) return;
    previous = lastStatus_;
    lastStatus_ = text;
  }
  if (previous.empty() && kind == C::NormalStatus) return;
  helper_.Notice(text);
}

}  // namespace Pylonar::Companion
