#include "main/app/program/webbar_wiring.h"

#include <stdexcept>
#include <string_view>
#include <vector>

#include "main/base/prefs.h"
#include "main/base/storage.h"
#include "main/link/request_table.h"
#include "main/app/program/link_services.h"
#include "main/link/messages.h"
#include "main/serve/stream/link_stream.h"
#include "main/kit/ui_timer.h"
#include "main/remote/support/helper_protocol.h"
#include "main/remote/support/support_helper.h"
#include "main/webremote/support/support_files.h"
#include "main/serve/support/support_guard.h"
#include "main/serve/support/support_protocol.h"
#include "main/webremote/support/support_serving.h"
#include "main/serve/support/ui/support_scope.h"
#include "main/ui/webbar/support_chat_window.h"
#include "main/ui/webbar/web_remote_bar.h"
#include "main/webremote/video/browser_desk.h"
#include "main/webremote/web_remote.h"

namespace Pylonar {

namespace C = Companion::ChannelProtocol;
using Companion::SupportFiles;

// The helped PC's support side speaks the helper's channel words.
static_assert(std::string_view(SupportFiles::OfferKind) == C::FileOffer);
static_assert(std::string_view(SupportFiles::EndKind) == C::FileEnd);
static_assert(std::string_view(SupportFiles::AbortKind) == C::FileAbort);
static_assert(std::string_view(SupportFiles::AcceptedKind) == C::ReplyAccept);
static_assert(std::string_view(SupportFiles::RefusedKind) == C::ReplyRefuse);
static_assert(std::string_view(SupportFiles::SavedKind) == C::ReplySaved);
static_assert(std::string_view(SupportFiles::FailedKind) == C::ReplyFailed);
static_assert(std::string_view(SupportFiles::ChatKind) == C::Chat);
static_assert(std::string_view(SupportFiles::LabelKey) == C::LabelKey);
static_assert(std::string_view(SupportFiles::SizeReason) == C::SizeKey);
static_assert(std::string_view(SupportFiles::TooManyReason) == C::RefuseTooManyReason);
static_assert(std::string_view(SupportFiles::DeclinedReason) == C::RefuseDeclinedReason);
static_assert(std::string_view(Companion::ChatAskKind) == C::ChatAsk);
static_assert(std::string_view(Companion::ChatAcceptedKind) == C::ChatYes);
static_assert(std::string_view(Companion::ChatDeclinedKind) == C::ChatNo);
static_assert(std::string_view(UI::SupportChatWindow::TextKind) == C::Chat);
static_assert(std::string_view(UI::SupportChatWindow::AcceptedKind) == C::ChatYes);
static_assert(std::string_view(UI::SupportChatWindow::DeclinedKind) == C::ChatNo);
static_assert(std::string_view(Companion::ChatLevelKey) == C::Chat);
static_assert(std::string_view(Companion::HelloKind) == C::Hello);
static_assert(std::string_view(Companion::NameKey) == C::NameKey);
static_assert(std::string_view(Companion::InteractiveKey) == C::InteractiveKey);
static_assert(std::string_view(Companion::VersionKey) == C::VersionKey);
static_assert(Companion::ChannelVersion == C::StrokeVersion);
static_assert(std::string_view(Companion::AskKind) == C::AskRequest);
static_assert(std::string_view(Companion::AskYesKind) == C::AskYes);
static_assert(std::string_view(Companion::AskNoKind) == C::AskNo);
static_assert(std::string_view(Companion::InputPauseKind) == C::InputPause);
static_assert(std::string_view(Companion::FlagKey) == C::FlagKey);
static_assert(std::string_view(Companion::ReleaseAllKind) == C::ReleaseAll);
static_assert(std::string_view(Web::DeskWire::HelperKey) == C::Key);
static_assert(std::string_view(Web::DeskWire::HelperWheel) == C::Wheel);
static_assert(std::string_view(Web::DeskWire::HelperHorizontalKey) == C::HeightKey);
static_assert(std::string_view(Web::DeskWire::HelperReleaseAll) == C::ReleaseAll);
static_assert(std::string_view(Web::DeskWire::HelperType) == C::Type);
static_assert(std::string_view(Web::DeskWire::HelperSecureAttention) == C::SecureAttentionToken);
static_assert(std::string_view(Web::DeskWire::HelperKeyFrame) == C::KeyFrame);
static_assert(std::string_view(Web::DeskWire::HelperViewSize) == C::ViewSize);
static_assert(std::string_view(Web::DeskWire::HelperEnd) == C::End);
static_assert(std::string_view(Web::DeskWire::HelperShape) == C::CursorShape);
static_assert(std::string_view(Web::DeskWire::PointerType) == C::Pointer);
static_assert(std::string_view(Web::DeskWire::HelperDot) == C::InkPoint);
static_assert(std::string_view(Web::DeskWire::HelperMark) == C::InkShape);
static_assert(std::string_view(Web::DeskWire::HelperClearMarks) == C::InkClear);
static_assert(std::string_view(Companion::ClearMarksKind) == C::InkClear);
static_assert(std::string_view(Companion::MarksKind) == C::DrawPermit);
static_assert(std::string_view(Web::DeskWire::HelperArrow) == C::ArrowShape);
static_assert(std::string_view(Web::DeskWire::HelperBox) == C::BoxShape);
static_assert(std::string_view(Web::DeskWire::HelperOval) == C::OvalShape);
static_assert(std::string_view(Web::DeskWire::CursorType) == C::CursorPos);
static_assert(std::string_view(Web::DeskWire::PingType) == C::Ping);
static_assert(Web::BrowserDesk::HelperShapeMax == Companion::HelperHostMessages::CursorMax);
// The share scope's words are the capture target's.
static_assert(std::string_view(Companion::RoomProtocol::WholeScreenScope) == Web::Game::CaptureTarget::Screen);
static_assert(std::string_view(Companion::RoomProtocol::MonitorScopePrefix) == Web::Game::CaptureTarget::MonitorPrefix);
static_assert(std::string_view(Companion::RoomProtocol::WindowScopePrefix) == Web::Game::CaptureTarget::WindowPrefix);

namespace {

// The desk of the web remote's current support session, or none.
std::shared_ptr<Web::BrowserDesk> SupportDesk(const std::weak_ptr<Web::WebRemote>& web) {
  auto service = web.lock();
  auto session = service ? service->Current() : nullptr;
  if (!session || !session->support || session->Ended()) return nullptr;
  return std::dynamic_pointer_cast<Web::BrowserDesk>(session->DeskPart());
}

}  // namespace

SessionBars::~SessionBars() = default;

std::unique_ptr<SessionBars> MakeSessionBars(bool supportMode, std::shared_ptr<Companion::SupportGuard> guard) {
  auto bars = std::make_unique<SessionBars>();
  UI::WebRemoteBar::Neighbours bar;
  auto* owner = bars.get();
  auto fromLocalUser = [guard](const std::string& what, bool strict) { return guard->FromLocalUser(what, strict); };
  bar.fromLocalUser = fromLocalUser;
  bar.hold = [guard](const std::string& label) { return guard->Hold(label); };
  // The helper's clicks on the bar count as this PC's.
  bar.setBarRect = [guard](QRect r, uintptr_t window) {
    if (r.isEmpty())
      guard->SetAllowed(0, 0, 0, 0, 0);
    else
      guard->SetAllowed(r.left(), r.top(), r.left() + r.width(), r.top() + r.height(), window);
  };
  bar.toggleChat = [owner] {
    if (owner->chat) owner->chat->Toggle();
  };
  // The support bar's scope button changes what the running session captures.
  if (supportMode) {
    auto web = bars->supportWeb;
    bar.scope = [web] {
      auto desk = SupportDesk(*web);
      return desk ? desk->Scope() : std::string(Companion::RoomProtocol::WholeScreenScope);
    };
    bar.scopeLabel = [](const std::string& key) { return QString::fromStdString(Companion::SupportScope::LabelOf(key)); };
    bar.scopes = [] {
      std::vector<UI::WebRemoteBar::ScopeOption> out;
      for (const auto& option : Companion::SupportScope::Options())
        out.push_back({QString::fromStdString(option.Label), option.Key});
      return out;
    };
    bar.setScope = [web](const std::string& key) {
      if (auto desk = SupportDesk(*web)) desk->SetScope(key);
    };
  }
  bars->bar = std::make_unique<UI::WebRemoteBar>(std::move(bar));
  UI::SupportChatWindow::Neighbours chat;
  chat.fromLocalUser = fromLocalUser;
  chat.badge = [owner](int unread, bool requested) {
    if (owner->bar) owner->bar->SetChatBadge(unread, requested);
  };
  chat.settingsWritable = !supportMode && !Base::Storage::Portable();
  bars->chat = std::make_unique<UI::SupportChatWindow>(std::move(chat));
  return bars;
}

bool StreamWithLinkBar(const std::function<UI::WebRemoteBar*()>& bar, ProgramLocalInput& input,
                       const Companion::LinkChannel& channel, const nlohmann::json& request) {
  using Companion::LinkStream;
  if (!bar || !channel || !Base::Prefs::GetBool(LinkStream::StreamingSetting, true))
    return input.ServeStream(channel, request);
  const std::string name = channel->PeerName();
  UI::UiTimer::Post([bar, name, channel] {
    if (auto* b = bar()) b->Show(name, [channel] { channel->Dispose(); }, false, false, true);
  });
  // The session runs until the viewer leaves.
  const bool taken = input.ServeStream(channel, request);
  UI::UiTimer::Post([bar, name] {
    // A viewer that took the stream over has the bar now.
    if (auto* b = bar(); b && b->Key() == UI::WebRemoteBar::LinkPrefix + name) b->HideLinkBar();
  });
  return taken;
}

void ShowLinkViewers(Link::PylonarLink::RequestTable& requests, std::function<UI::WebRemoteBar*()> bar,
                     std::shared_ptr<ProgramLocalInput> input) {
  requests.SetIfNone(Link::Msg::Stream, [bar, input](const auto& channel, const auto& request) {
    return StreamWithLinkBar(bar, *input, channel, request);
  });
}

void ServeSupportOn(Companion::SupportServing::Neighbours& room, SessionBars& bars, std::shared_ptr<Web::WebRemote> web,
                    std::shared_ptr<Companion::SupportGuard> guard) {
  auto* owner = &bars;
  Companion::SupportSessionUi ui;
  ui.started = [owner](const Companion::SupportSessionStart& s) {
    std::function<void()> attach;
    std::function<void(std::vector<std::string>)> files;
    if (!s.filesOff) {
      files = s.sendFiles;
      attach = [owner] {
        if (owner->bar && owner->bar->HasFilesButton()) owner->bar->PickAndSend();
      };
    }
    auto send = s.sendChat;
    owner->chat->Start([send](const UI::JsonNodeMessage& m) { return send && send(m.ToJson()); }, s.canChat, attach);
    owner->chat->SetNames(s.name, "");
    owner->bar->ShowSupport(s.name, s.viewOnly, s.hangUp, s.clipboardSync, files, s.allowControl, s.allowMarks);
    owner->bar->SetControl(s.control);
  };
  ui.control = [owner](bool on) {
    if (owner->bar) owner->bar->SetControl(on);
  };
  ui.ended = [owner] {
    owner->chat->Reset();
    owner->bar->Hide();
  };
  ui.chatRequested = [owner] { owner->chat->RequestChat(); };
  ui.files.status = [owner](const std::string& text) { owner->bar->SetStatus(text); };
  ui.files.begin = [owner](const std::string& key, const std::string& name, bool own) {
    owner->chat->BeginTransfer(key, name, own);
  };
  ui.files.progress = [owner](const std::string& key, int percent) { owner->chat->SetProgress(key, percent); };
  ui.files.end = [owner](const std::string& key, const std::string& text, bool own, const std::string& path) {
    owner->chat->EndTransfer(key, text, own, path);
  };
  ui.files.close = [owner](const std::string& key, const std::string& text) { owner->chat->CloseTransfer(key, text); };
  ui.files.chat = [owner](const std::string& text) { owner->chat->Receive(text); };
  *bars.supportWeb = web;
  Companion::SupportServing::Neighbours served;
  served.guard = guard;
  room.guard = std::move(guard);
  Companion::ServeSupportSessions(served, std::move(web), std::move(ui));
  std::weak_ptr<int> alive = bars.alive;
  room.serve = [alive, serve = std::move(served.serve)](Companion::SupportServing::Request r) {
    if (alive.expired()) throw std::runtime_error("no support serving");
    return serve(std::move(r));
  };
  room.lastTeardown = [alive, teardown = std::move(served.lastTeardown)] {
    return alive.expired() ? std::shared_future<void>() : teardown();
  };
}

}  // namespace Pylonar
