#include "main/webremote/support/support_serving.h"

#include <atomic>
#include <future>
#include <thread>

#include <boost/signals2/connection.hpp>

#include "main/base/app.h"
#include "main/base/platform_hooks.h"
#include "main/link/rtc_peer.h"
#include "main/serve/support/support.h"
#include "main/serve/support/support_guard.h"
#include "main/serve/support/support_protocol.h"
#include "platform/json_fields.h"
#include "main/webremote/web_extras.h"
#include "main/webremote/web_remote.h"

namespace Pylonar::Companion {

namespace {

using Json = nlohmann::json;
using Web::ClipboardShare;
using Web::ExtrasWire;
using Web::WebExtras;
using Web::WebRemote;

void Log(const std::string& line) { Base::App::Log("support session: " + line); }

std::string KindOf(const Json& m) { return Base::JsonFields::Text(m, SupportFiles::TypeKey); }

// Lets go of every key and button the helper holds: the session's own input queue takes it
// after what came before.
void ReleaseHeld(WebRemote::Session& s) {
  const std::string text = Json{{SupportFiles::TypeKey, ReleaseAllKind}}.dump();
  s.Received(std::vector<uint8_t>(text.begin(), text.end()));
}

// Clears the helper's marks through the session's own queue, behind what came before.
void ClearMarks(WebRemote::Session& s) {
  const std::string text = Json{{SupportFiles::TypeKey, ClearMarksKind}}.dump();
  s.Received(std::vector<uint8_t>(text.begin(), text.end()));
}

// The scope the desk captures: a monitor or a window the person picked, else the whole screen.
std::string ShareScope(const std::string& scope) {
  namespace P = RoomProtocol;
  const bool picked = scope.rfind(P::MonitorScopePrefix, 0) == 0 || scope.rfind(P::WindowScopePrefix, 0) == 0;
  return picked ? scope : std::string(P::WholeScreenScope);
}

}  // namespace

SupportControl::SupportControl(std::shared_ptr<SupportGuard> guard, bool given, std::function<void()> releaseHeld)
    : guard_(std::move(guard)), release_(std::move(releaseHeld)) {
  // While a question of this PC is open the helper's input pauses, and what it held is let go.
  held_ = guard_->Changed().connect([this](bool held) {
    if (held && release_) release_();
  });
  if (given) Set(true, "the room's decision");
}

SupportControl::~SupportControl() = default;

bool SupportControl::InputOpen() const { return on_.load() && !guard_->IsHeld(); }

bool SupportControl::Set(bool on, const std::string& by) {
  if (on) {
    auto [working, failure] = guard_->HooksWorking();
    if (!working) {
      Log("control stays off (" + by + "): the input guard does not work (" + failure + ")");
      return false;
    }
  }
  if (on_.exchange(on) == on) return false;
  Log((on ? "control given by " : "control taken back by ") + by);
  if (!on && release_) release_();
  return true;
}

Json HostHello(bool control, bool paused, bool marks) {
  return Json{{SupportFiles::TypeKey, HelloKind}, {NameKey, Support::HostName()}, {InteractiveKey, control},
              {InputPauseKind, paused}, {MarksKind, marks}, {VersionKey, ChannelVersion}, {ChatLevelKey, ChatLevel}};
}

bool SupportTakes(const std::string& kind) {
  return kind == SupportFiles::ChatKind || kind == ChatAskKind || kind == AskKind || kind == SupportFiles::OfferKind ||
         kind == SupportFiles::SavedKind || kind == SupportFiles::RefusedKind || kind == SupportFiles::AbortKind ||
         kind == SupportFiles::EndKind ||
         // The web remote's own file words are not the support channel's: never taken from a helper.
         kind == ExtrasWire::FileOfferKind || kind == ExtrasWire::FileEndKind || kind == ExtrasWire::FileCancelKind ||
         kind == ExtrasWire::FileAnswerKind;
}

bool TakeSupportMessage(const SupportMessageSide& side, const Json& m) {
  const std::string kind = KindOf(m);
  if (kind == HelloKind) {
    auto level = m.find(ChatLevelKey);
    if (side.chatLevel) side.chatLevel(level != m.end() && level->is_number() && level->get<double>() >= 1);
    if (side.helloBack) side.helloBack();
    return false;  // the session reads its hello too
  }
  if (!SupportTakes(kind)) return false;
  if (kind == SupportFiles::ChatKind) {
    auto text = m.find(SupportFiles::TextKey);
    if (text != m.end() && text->is_string() && side.files) side.files->ChatText(text->get<std::string>());
  } else if (kind == ChatAskKind) {
    if (side.chatRequested) Base::Platform::RunOnUi(side.chatRequested);
  } else if (kind == AskKind) {
    if (side.controlAsked) side.controlAsked();
  } else if (kind == SupportFiles::OfferKind) {
    if (side.files) side.files->OfferFile(m);
  } else if (kind == SupportFiles::SavedKind || kind == SupportFiles::RefusedKind) {
    // The helper took or declined a file of this PC.
    if (side.files) side.files->HelperTook(m, kind == SupportFiles::SavedKind);
  } else if (kind == SupportFiles::AbortKind || kind == SupportFiles::EndKind) {
    const auto id = SupportFiles::ReadId(m);
    if (!id) return true;
    if (kind == SupportFiles::AbortKind && side.files && side.files->Withdraw(*id)) return true;
    if (auto extras = side.extras ? side.extras() : nullptr)
      extras->Receiving().QueueMessage(Json{
          {ExtrasWire::KindKey, kind == SupportFiles::EndKind ? ExtrasWire::FileEndKind : ExtrasWire::FileCancelKind},
          {ExtrasWire::IdKey, *id}});
  }
  return true;
}

namespace {

using Weak = std::weak_ptr<WebRemote::Session>;
using SharedUi = std::shared_ptr<const SupportSessionUi>;

// What the session's files use of it, each through the session while it lives.
SupportFiles::Session FilesSide(const Weak& weak) {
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
    return extras->Sending().Send(path, std::move(progress));
  };
  side.accept = [weak](uint32_t id, const std::string& file, int64_t size) {
    if (auto s = weak.lock())
      if (auto extras = s->Extras()) extras->Receiving().AcceptOffer(id, file, size);
  };
  return side;
}

// The helper's ask for control: yes at once while it has control, no without a question, else
// the person's answer, waited for on a thread of its own.
std::function<void()> ControlAsked(const Weak& weak, std::shared_ptr<SupportControl> control, SharedUi shared,
                                   SupportServing::ControlAsk ask) {
  return [weak, control, shared, ask] {
    auto answer = [weak](bool yes) {
      if (auto s = weak.lock(); s && !s->Ended())
        s->QueueSure(Json{{SupportFiles::TypeKey, yes ? AskYesKind : AskNoKind}});
    };
    if (control->On()) return answer(true);
    if (!ask) return answer(false);
    // The person answers on the window's side; this waits on a thread of its own.
    std::thread([weak, control, shared, ask, answer] {
      bool yes = false;
      try {
        yes = ask([weak] {
                auto s = weak.lock();
                return !s || s->Ended();
              }).get();
      } catch (const std::exception& e) {
        Log(std::string("the control question failed: ") + e.what());
      }
      if (yes && control->Set(true, "the person, on the helper's request"))
        Base::Platform::RunOnUi([shared] {
          if (shared->control) shared->control(true);
        });
      yes = yes && control->On();
      Log(std::string("control ") + (yes ? "given" : "refused") + " on the helper's request");
      answer(yes);
    }).detach();
  };
}

// The extras of a support session: its messages and frames go in the support channel's form,
// and the files' side takes them.
std::shared_ptr<WebExtras> SupportExtras(WebRemote::Session& s, SupportFiles& files) {
  std::weak_ptr<WebRemote::Session> owner = s.weak_from_this();
  auto channel = s.ControlPipe();
  auto extras = std::make_shared<WebExtras>(
      s.Name(),
      [owner](const Json& j) {
        auto o = owner.lock();
        return o && o->Queue(SupportFiles::ToChannel(j));
      },
      [channel](const uint8_t* data, size_t length) {
        if (length == 0 || data[0] != ExtrasWire::JsonFrame) return channel->Send(data, length);
        return channel->Send(SupportFiles::FrameToChannel(data, length));
      },
      ClipboardShare::Desktop{}, WebExtras::Mode::Support);
  files.Attach(*extras);
  return extras;
}

// What the person's windows get of a started session: the helper, the switches and the calls.
struct StartPieces {
  std::shared_ptr<SupportControl> control;
  std::shared_ptr<std::atomic<bool>> marks, chatLevel;
  std::shared_ptr<SupportFiles> files;
  std::function<void()> helloNow;
};
SupportSessionStart StartOf(const Weak& weak, const std::string& name, bool viewOnly, const StartPieces& p,
                            SharedUi shared) {
  SupportSessionStart start;
  start.name = name;
  start.viewOnly = viewOnly;
  start.hangUp = [weak] {
    if (auto s = weak.lock()) s->Hangup(WebRemote::EndedByHost, true);
  };
  start.sendChat = [weak](const Json& m) {
    auto s = weak.lock();
    if (!s || s->Ended()) return false;
    s->QueueSure(m);
    return true;
  };
  start.canChat = [chatLevel = p.chatLevel] { return chatLevel->load(); };
  start.control = p.control->On();
  start.allowControl = [control = p.control, helloNow = p.helloNow, shared](bool on) {
    if (control->Set(on, "the person's switch")) helloNow();
    Base::Platform::RunOnUi([shared, now = control->On()] {
      if (shared->control) shared->control(now);
    });
  };
  start.marks = true;
  start.allowMarks = [weak, marks = p.marks](bool on) {
    if (marks->exchange(on) == on) return;
    Log(on ? "the person lets the helper draw" : "the person stopped the helper's drawing");
    auto s = weak.lock();
    if (!s || s->Ended()) return;
    if (!on) ClearMarks(*s);
    s->QueueSure(Json{{SupportFiles::TypeKey, MarksKind}, {FlagKey, on}});
  };
  start.sendFiles = [files = p.files](std::vector<std::string> paths) { files->SendFiles(std::move(paths)); };
  start.clipboardSync = [weak](bool on) {
    if (auto s = weak.lock())
      if (auto extras = s->Extras()) extras->Clipboard().SetSync(on);
  };
  return start;
}

// Serves one opened helper channel as a web remote session in support mode.
SupportServing::Stop ServeOne(const SharedUi& shared, const std::shared_ptr<WebRemote>& web,
                              const std::shared_ptr<SupportGuard>& guard, SupportServing::Request r) {
  auto rtc = r.peer ? r.peer->Rtc() : nullptr;
  auto pipe = std::dynamic_pointer_cast<Link::RtcPeer::MessagePipe>(r.pipe);
  if (!rtc || !pipe) throw std::runtime_error("the support channel is not a WebRTC channel");
  const std::string name = Support::CleanText(r.helperName, Support::HelperNameMax);
  // Not restricted by the account: the clipboard of a support session follows the person's
  // own consent (the extras' sync switch).
  auto session = std::make_shared<WebRemote::Session>(*web, rtc, pipe, std::string(), WebRemote::ReservedOrigin, name,
                                                      false, r.relayExpiry);
  session->support = true;
  Weak weak = session;
  auto chatLevel = std::make_shared<std::atomic<bool>>(false);
  // Control: the desk takes input only through this gate.
  auto control = std::make_shared<SupportControl>(guard, !r.viewOnly, [weak] {
    if (auto s = weak.lock(); s && !s->Ended()) ReleaseHeld(*s);
  });
  session->supportScope = ShareScope(r.scope);
  // The helper's marks on this screen: on until the person switches them off.
  auto marks = std::make_shared<std::atomic<bool>>(true);
  WebRemote::Session::SupportHooks hooks;
  hooks.input = [control] { return control->InputOpen(); };
  hooks.marks = [marks] { return marks->load(); };
  hooks.hello = [control, marks, guard] { return HostHello(control->On(), guard->IsHeld(), marks->load()); };
  auto helloNow = [weak, control, marks, guard] {
    if (auto s = weak.lock(); s && !s->Ended()) s->QueueSure(HostHello(control->On(), guard->IsHeld(), marks->load()));
  };
  // The helper hears the input pause of a question of this PC.
  auto guardLink = std::make_shared<boost::signals2::scoped_connection>(guard->Changed().connect([weak](bool held) {
    auto s = weak.lock();
    if (!s || s->Ended()) return;
    s->QueueSure(Json{{SupportFiles::TypeKey, InputPauseKind}, {FlagKey, held}});
  }));

  SupportFiles::Ask ask;
  if (r.fileAsk) ask = r.fileAsk;
  auto files = std::make_shared<SupportFiles>(FilesSide(weak), shared->files, std::move(ask), false);

  SupportMessageSide messages{files,
                              [weak] {
                                auto s = weak.lock();
                                return s ? s->Extras() : nullptr;
                              },
                              shared->chatRequested,
                              [chatLevel](bool on) { *chatLevel = on; },
                              helloNow,
                              ControlAsked(weak, control, shared, r.controlAsk)};
  hooks.takes = SupportTakes;
  hooks.message = [messages](const Json& m) { return TakeSupportMessage(messages, m); };
  session->supportHooks = std::move(hooks);
  session->makeExtras = [files](WebRemote::Session& s) { return SupportExtras(s, *files); };
  session->startUi = [shared,
                      start = StartOf(weak, name, r.viewOnly, {control, marks, chatLevel, files, helloNow}, shared)] {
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
  // The bar and the chat window go as the session ends, not after its clean-up (which waits
  // for the channel's last messages and the peer).
  session->onEnding = [shared](const std::string&) {
    Base::Platform::RunOnUi([shared] {
      if (shared->ended) shared->ended();
    });
  };
  session->onHangup = [ended = r.ended, guardLink](const std::string& reason, bool notify) {
    guardLink->disconnect();
    if (ended) ended(reason, notify);
  };
  Log("serving " + std::string(r.viewOnly ? "a watch-only" : "a") + " session");
  web->Serve(session);
  return [weak](const std::string& reason) {
    if (auto s = weak.lock()) s->Hangup(reason, true);
  };
}

}  // namespace

void ServeSupportSessions(SupportServing::Neighbours& n, std::shared_ptr<WebRemote> web, SupportSessionUi ui) {
  auto shared = std::make_shared<const SupportSessionUi>(std::move(ui));
  // Without a guard the helper never gets control: the gate's hooks are never known to work.
  auto guard = n.guard ? n.guard : std::make_shared<SupportGuard>();
  n.serve = [shared, web, guard](SupportServing::Request r) -> SupportServing::Stop {
    return ServeOne(shared, web, guard, std::move(r));
  };
  n.lastTeardown = [web] {
    return std::async(std::launch::async, [web] { web->WaitCleanup(Support::TeardownWaitMs); }).share();
  };
}

}  // namespace Pylonar::Companion
