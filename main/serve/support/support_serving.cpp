#include "main/serve/support/support_serving.h"

#include <atomic>
#include <future>

#include "main/base/app.h"
#include "main/base/platform_hooks.h"
#include "main/link/rtc_peer.h"
#include "main/serve/support/support.h"
#include "main/serve/support/support_protocol.h"
#include "main/webremote/json_fields.h"
#include "main/webremote/web_extras.h"
#include "main/webremote/web_remote.h"

namespace Pylonar::Companion {

namespace {

using Json = nlohmann::json;
using Web::SupportFiles;
using Web::WebExtras;
using Web::WebRemote;

void Log(const std::string& line) { Base::App::Log("support session: " + line); }

std::string KindOf(const Json& m) { return Web::Fields::Text(m, SupportFiles::TypeKey); }

}  // namespace

bool TakeSupportMessage(const SupportMessageSide& side, const Json& m) {
  const std::string kind = KindOf(m);
  if (kind == HelloKind) {
    auto level = m.find(ChatLevelKey);
    if (side.chatLevel) side.chatLevel(level != m.end() && level->is_number() && level->get<double>() >= 1);
    if (side.helloBack) side.helloBack();
    return false;  // the session reads its hello too
  }
  if (kind == SupportFiles::ChatKind) {
    auto text = m.find(SupportFiles::TextKey);
    if (text != m.end() && text->is_string() && side.files) side.files->ChatText(text->get<std::string>());
    return true;
  }
  if (kind == ChatAskKind) {
    if (side.chatRequested) Base::Platform::RunOnUi(side.chatRequested);
    return true;
  }
  if (kind == SupportFiles::OfferKind) {
    if (side.files) side.files->OfferFile(m);
    return true;
  }
  if (kind == SupportFiles::AbortKind || kind == SupportFiles::EndKind) {
    const auto id = SupportFiles::ReadId(m);
    if (!id) return true;
    if (kind == SupportFiles::AbortKind && side.files && side.files->Withdraw(*id)) return true;
    if (auto extras = side.extras ? side.extras() : nullptr)
      extras->QueueMessage(Json{{WebExtras::KindKey, kind == SupportFiles::EndKind ? WebExtras::FileEndKind
                                                                                    : WebExtras::FileCancelKind},
                                {WebExtras::IdKey, *id}});
    return true;
  }
  // The web remote's own file words are not the support channel's: never taken from a helper.
  return kind == WebExtras::FileOfferKind || kind == WebExtras::FileEndKind || kind == WebExtras::FileCancelKind ||
         kind == WebExtras::FileAnswerKind;
}

void ServeSupportSessions(SupportServing::Neighbours& n, std::shared_ptr<WebRemote> web, SupportSessionUi ui) {
  auto shared = std::make_shared<const SupportSessionUi>(std::move(ui));
  n.serve = [shared, web](SupportServing::Request r) -> SupportServing::Stop {
    auto rtc = r.peer ? r.peer->Rtc() : nullptr;
    auto pipe = std::dynamic_pointer_cast<Link::RtcPeer::MessagePipe>(r.pipe);
    if (!rtc || !pipe) throw std::runtime_error("the support channel is not a WebRTC channel");
    const std::string name = Support::CleanText(r.helperName, Support::HelperNameMax);
    auto session = std::make_shared<WebRemote::Session>(*web, rtc, pipe, std::string(), WebRemote::ReservedOrigin,
                                                        name, true, r.relayExpiry);
    session->support = true;
    std::weak_ptr<WebRemote::Session> weak = session;
    auto chatLevel = std::make_shared<std::atomic<bool>>(false);

    SupportFiles::Session side;
    side.ended = [weak] {
      auto s = weak.lock();
      return !s || s->Ended();
    };
    side.relayed = [weak] {
      auto s = weak.lock();
      return s && (s->Relayed() || s->Peer().IsRelayed());
    };
    side.queueSure = [weak](Json m) {
      if (auto s = weak.lock(); s && !s->Ended()) s->QueueSure(std::move(m));
    };
    side.hasExtras = [weak] {
      auto s = weak.lock();
      return s && s->Extras() != nullptr;
    };
    side.sendFile = [weak](const std::string& path, std::function<void(int)> progress) {
      auto s = weak.lock();
      auto extras = s ? s->Extras() : nullptr;
      if (!extras) {
        std::promise<std::optional<std::string>> none;
        none.set_value(std::string("no session"));
        return none.get_future();
      }
      return extras->SendFile(path, std::move(progress));
    };
    side.accept = [weak](uint32_t id, const std::string& file, int64_t size) {
      if (auto s = weak.lock())
        if (auto extras = s->Extras()) extras->AcceptOffer(id, file, size);
    };
    SupportFiles::Ask ask;
    if (r.fileAsk) ask = r.fileAsk;
    auto files = std::make_shared<SupportFiles>(std::move(side), shared->files, std::move(ask), false);

    SupportMessageSide messages{files,
                                [weak] {
                                  auto s = weak.lock();
                                  return s ? s->Extras() : nullptr;
                                },
                                shared->chatRequested, [chatLevel](bool on) { *chatLevel = on; },
                                [weak, interactive = !r.viewOnly] {
                                  if (auto s = weak.lock(); s && !s->Ended())
                                    s->QueueSure(Json{{SupportFiles::TypeKey, HelloKind},
                                                      {NameKey, Support::HostName()},
                                                      {InteractiveKey, interactive},
                                                      {VersionKey, ChannelVersion},
                                                      {ChatLevelKey, ChatLevel}});
                                }};
    session->supportMessage = [messages](const Json& m) { return TakeSupportMessage(messages, m); };
    session->makeExtras = [files](WebRemote::Session& s) {
      std::weak_ptr<WebRemote::Session> owner = s.weak_from_this();
      auto channel = s.ControlPipe();
      auto extras = std::make_shared<WebExtras>(
          s.Name(),
          [owner](const Json& j) {
            auto o = owner.lock();
            return o && o->Queue(SupportFiles::ToChannel(j));
          },
          [channel](const uint8_t* data, size_t length) {
            if (length == 0 || data[0] != WebExtras::JsonFrame) return channel->Send(data, length);
            return channel->Send(SupportFiles::FrameToChannel(data, length));
          });
      extras->SupportMode = true;
      files->Attach(*extras);
      return extras;
    };
    SupportSessionStart start;
    start.name = name;
    start.viewOnly = r.viewOnly;
    start.hangUp = [weak] {
      if (auto s = weak.lock()) s->Hangup(WebRemote::EndedByHost, true);
    };
    start.sendChat = [weak](const Json& m) {
      auto s = weak.lock();
      if (!s || s->Ended()) return false;
      s->QueueSure(m);
      return true;
    };
    start.canChat = [chatLevel] { return chatLevel->load(); };
    start.sendFiles = [files](std::vector<std::string> paths) { files->SendFiles(std::move(paths)); };
    start.clipboardSync = [weak](bool on) {
      if (auto s = weak.lock())
        if (auto extras = s->Extras()) extras->SetClipboardSync(on);
    };
    session->startUi = [shared, start] {
      if (shared->started) shared->started(start);
    };
    // The room's relay renewal gives its lifetime where the web remote reads a time to live.
    if (r.relayRefresh)
      session->relayRenewal = [refresh = r.relayRefresh] {
        auto reply = refresh().get();
        Json out = reply && reply->is_object() ? *reply : Json::object();
        if (auto it = out.find(RoomProtocol::LifetimeKey); it != out.end()) out[WebRemote::TtlKey] = *it;
        return out;
      };
    session->onHangup = [shared, ended = r.ended](const std::string& reason, bool notify) {
      Base::Platform::RunOnUi([shared] {
        if (shared->ended) shared->ended();
      });
      if (ended) ended(reason, notify);
    };
    Log("serving " + std::string(r.viewOnly ? "a watch-only" : "a") + " session");
    web->Serve(session);
    return [weak](const std::string& reason) {
      if (auto s = weak.lock()) s->Hangup(reason, true);
    };
  };
  n.lastTeardown = [web] {
    return std::async(std::launch::async, [web] { web->WaitCleanup(Support::TeardownWaitMs); }).share();
  };
}

}  // namespace Pylonar::Companion
