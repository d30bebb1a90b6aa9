#include "main/remote/support/helper_input.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/platform_hooks.h"
#include "main/remote/support/helper_protocol.h"
#include "main/remote/support/support_helper.h"

namespace Pylonar::Companion {

namespace C = ChannelProtocol;
using Base::Lang;
using nlohmann::json;
using Phase = SupportHelper::Phase;

namespace {
// Characters of a UTF-8 text.
size_t Chars(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80 ? 1 : 0;
  return n;
}
}  // namespace

bool HelperInput::InputOpen() const {
  const auto& state = helper_.State();
  return helper_.GetPhase() == Phase::Connected && !state.ViewOnly && !state.InputPaused;
}

bool HelperInput::SendPoint(const std::string& kind, const std::string& button, double x, double y) {
  if (!InputOpen()) return false;
  return helper_.Send(json{{C::TypeKey, C::Pointer},
                           {C::KindKey, kind},
                           {C::ButtonKey, button},
                           {C::XKey, std::clamp(x, 0.0, 1.0)},
                           {C::YKey, std::clamp(y, 0.0, 1.0)}});
}

bool HelperInput::SendWheel(int delta, bool horizontal) {
  if (!InputOpen() || delta == 0) return false;
  return helper_.Send(
      json{{C::TypeKey, C::Wheel}, {C::DeltaKey, std::clamp(delta, -WheelMax, WheelMax)}, {C::HeightKey, horizontal}});
}

bool HelperInput::SendKey(int code, bool down) {
  if (code < 1 || code > KeyMax) return false;
  if (down) {
    if (!InputOpen()) return false;
    {
      std::lock_guard lock(m_);
      heldKeys_.insert(code);
    }
  } else {
    std::lock_guard lock(m_);
    if (heldKeys_.erase(code) == 0) return false;
  }
  return helper_.Send(json{{C::TypeKey, C::Key}, {C::CodeKey, code}, {C::DownKey, down}});
}

void HelperInput::ReleaseKeys() {
  {
    std::lock_guard lock(m_);
    heldKeys_.clear();
  }
  helper_.Send(json{{C::TypeKey, C::ReleaseAll}});
}

bool HelperInput::SendText(const std::string& text) {
  if (!InputOpen()) return false;
  return helper_.Send(json{{C::TypeKey, C::Type}, {C::TextKey, text}});
}

void HelperInput::SendClipboard(bool explicitCall) {
  if (helper_.GetPhase() != Phase::Connected) return;
  auto say = [&](const std::string& text) {
    if (explicitCall) helper_.Notify(text);
  };
  const auto& state = helper_.State();
  if (!state.ClipboardAllowed) return say(Lang::Tr("클립보드 공유가 꺼져 있습니다."));
  if (state.ViewOnly) return say(Lang::Tr("보기 전용 세션입니다."));
  std::string text = Base::Platform::ReadClipboardText().value_or("");
  if (text.empty()) return say(Lang::Tr("클립보드에 글자가 없습니다."));
  if (Chars(text) > ClipMax) return say(Lang::Tr("클립보드의 글이 너무 깁니다."));
  {
    std::lock_guard lock(m_);
    if (!explicitCall && text == lastClip_) return;
    lastClip_ = text;
  }
  if (helper_.Send(json{{C::TypeKey, C::Clip}, {C::TextKey, text}})) say(Lang::Tr("클립보드를 보냈습니다."));
}

void HelperInput::RememberClip(const std::string& text) {
  std::lock_guard lock(m_);
  lastClip_ = text;
}

void HelperInput::SetViewSize(int width, int height) {
  if (width < 1 || height < 1) return;
  if (viewWidth_.exchange(width) == width && viewHeight_.exchange(height) == height) return;
  viewHeight_ = height;
  if (helper_.GetPhase() == Phase::Connected)
    helper_.Send(json{{C::TypeKey, C::ViewSize}, {C::WidthKey, width}, {C::HeightKey, height}});
}

std::pair<int, int> HelperInput::ViewSize() const {
  int w = viewWidth_.load(), h = viewHeight_.load();
  if (w < 1 || h < 1) return {DefaultViewWidth, DefaultViewHeight};
  return {w, h};
}

bool HelperInput::AskControl() {
  auto& state = helper_.State();
  if (helper_.GetPhase() != Phase::Connected || state.WatchOnlyPeer || !state.ViewOnly || state.ControlAsked) return false;
  if (!helper_.Send(json{{C::TypeKey, C::AskRequest}})) return false;
  state.ControlAsked = true;
  Base::App::Log("support helper: asked for control");
  helper_.Changed();
  return true;
}

}  // namespace Pylonar::Companion
