#include "main/webremote/web_remote.h"

#include <algorithm>
#include <chrono>

#include "main/base/app.h"
#include "platform/json_fields.h"
#include "main/base/lang.h"
#include "main/base/notices.h"
#include "main/base/platform_hooks.h"
#include "main/base/prefs.h"
#include "main/webremote/session_bar.h"
#include "main/webremote/web_extras.h"

namespace Pylonar::Web {

using Base::Lang;
using Json = nlohmann::json;

namespace {

void Log(const std::string& line) { Base::App::Log("web remote: " + line); }

using Base::JsonFields::Flag;
using Base::JsonFields::Text;

// A session as the person sees it.
SessionBar::Shown ShownOf(const WebRemote::Session& s) {
  SessionBar::Shown shown;
  shown.name = s.Name();
  shown.sessionId = s.SessionId();
  shown.origin = s.OriginId();
  shown.quick = s.offerKind;
  shown.gateway = s.IsGateway();
  shown.ownWindow = s.support || s.friendSession;
  return shown;
}

void Detach(std::function<void()> work) {
  std::thread([work = std::move(work)] {
    try {
      work();
    } catch (const std::exception& e) {
      Log(std::string("a worker failed: ") + e.what());
    }
  }).detach();
}

}  // namespace

// What the service and its sessions share; a session keeps it past the service.
struct WebRemote::State : std::enable_shared_from_this<WebRemote::State> {
  explicit State(Neighbours neighbours) : n(std::move(neighbours)) {
    std::promise<void> done;
    done.set_value();
    lastCleanup = done.get_future().share();
  }

  const std::shared_ptr<WebCloud>& Cloud() const { return n.cloud; }
  std::recursive_mutex mu;
  const Neighbours n;
  std::shared_ptr<WebRemote::Session> current;
  std::shared_future<void> lastCleanup;
  // What the person sees of the sessions; made with the service.
  std::shared_ptr<SessionBar> bar;
  std::function<void(WebRemote::Session&)> ownSession;
};

// ---- The service ----

WebRemote::WebRemote(Neighbours n) : state_(std::make_shared<State>(std::move(n))) {
  state_->bar = std::make_shared<SessionBar>(state_->n.ui, [weak = std::weak_ptr<State>(state_)] {
    auto state = weak.lock();
    if (!state) return true;
    std::lock_guard lock(state->mu);
    return !state->current;
  });
}

WebRemote::~WebRemote() { Quit(); }

std::shared_ptr<WebRemote::Session> WebRemote::Current() {
  std::lock_guard lock(state_->mu);
  return state_->current;
}

std::string WebRemote::PendingId() { return state_->bar->Pending(); }

bool WebRemote::WaitCleanup(int64_t timeoutMs) {
  std::shared_future<void> f;
  {
    std::lock_guard lock(state_->mu);
    f = state_->lastCleanup;
  }
  return !f.valid() || f.wait_for(std::chrono::milliseconds(timeoutMs)) == std::future_status::ready;
}

void WebRemote::Offer(const Json& offer, const std::string& replyKey) {
  auto cloud = state_->Cloud();
  if (!cloud) return;
  auto refuse = [&](const char* reason) {
    try {
      cloud->PutNote(replyKey, Json{{AnswerKey, ""}, {ReasonKey, reason}});
    } catch (const std::exception& e) {
      Log(std::string("the refusal note was not stored: ") + e.what());
    }
    Log(std::string("offer refused: ") + reason);
  };
  const std::string origin = Text(offer, OriginKey), sessionId = Text(offer, SessionKey), sdp = Text(offer, SdpKey);
  const bool quick = Flag(offer, QuickKey);
  const bool relay = Flag(offer, RelayKey);
  const std::string offeredName = Text(offer, NameKey);
  Log(std::string("offer: ") + (quick ? "quick" : "plain") + ", from " + offeredName + (relay ? ", relay asked" : ""));
  const std::string mode = !quick && Text(offer, ModeKey) == GatewayMode ? GatewayMode : DesktopMode;
  const bool gateway = mode == GatewayMode;
  if (!Base::Prefs::GetBool(gateway ? GatewaySetting : DesktopSetting, false)) return refuse(SwitchedOff);
  const auto& accessRefused = state_->n.accessRefused;
  const auto& cleanName = state_->n.cleanName;
  if (accessRefused && accessRefused()) {
    Log("companion access is off: no browser sessions");
    return refuse(NotAllowed);
  }
  if (sdp.empty() || origin.empty() || sessionId.empty()) return refuse(BadOffer);
  WebCloud::Check check;
  try {
    check = cloud->WebCheck(origin, sessionId);
  } catch (const std::exception& e) {
    Log(std::string("the offer check failed: ") + e.what());
    check = {};
  }
  if (!check.checked || check.offerKind != quick) return refuse(CheckFailed);
  const std::string checkedMode = check.mode == GatewayMode ? GatewayMode : DesktopMode;
  if (checkedMode != mode) {
    Log("the offer's mode " + mode + " is not the account's " + checkedMode);
    return refuse(CheckFailed);
  }
  std::vector<std::string> ice;
  int64_t deadline = 0;
  if (relay) {
    try {
      Json r = cloud->RelayIceWeb(sessionId);
      ice = Link::RtcPeer::ReadIceServers(r);
      // A lifetime beyond any run is held below the range of the clock's ticks.
      if (const auto ttl = Base::JsonFields::Number(r, TtlKey); ttl && *ttl > 0)
        deadline = Sys::TickMs() + static_cast<int64_t>(std::min(*ttl * 1000, 9.0e15));
      if (ice.empty())
        Log("no relay servers: " + Text(r, ErrorKey));
      else
        Log(std::to_string(ice.size()) + " relay servers");
    } catch (const std::exception& e) {
      Log(std::string("no relay servers: ") + e.what());
    }
  }
  std::shared_ptr<Link::RtcPeer> peer;
  Link::RtcPeer::PipePtr pipe;
  try {
    peer = Link::RtcPeer::Create(ice, true);
    const std::string answer = peer->Answer(sdp);
    cloud->PutNote(replyKey, Json{{AnswerKey, answer}});
    pipe = peer->AwaitPipe(ChannelWaitMs);
  } catch (const std::exception& e) {
    Log(std::string("the offer failed: ") + e.what());
  }
  if (!pipe) {
    if (peer) peer->Dispose();
    Log("no data channel within " + std::to_string(ChannelWaitMs) + " ms");
    return;
  }
  std::string name = check.name.empty() ? offeredName : check.name;
  if (cleanName) name = cleanName(name);
  auto session = std::make_shared<Session>(*this, peer, pipe, sessionId, origin, name, check.grant, deadline);
  session->offerKind = quick;
  session->mode = mode;
  if (!gateway) {
    std::function<void(Session&)> ready;
    {
      std::lock_guard lock(state_->mu);
      ready = state_->ownSession;
    }
    if (ready) ready(*session);
  }
  {
    std::lock_guard lock(state_->mu);
    auto old = state_->current;
    state_->current = session;
    if (old) old->Hangup(Replaced, false);
  }
  if (gateway)
    Base::Platform::RunOnUi([bar = state_->bar] { bar->Forget(); });
  Log("session of " + name + " over " + peer->SelectedPair());
  session->Run();
}

void WebRemote::SetOwnSessionHook(std::function<void(Session&)> hook) {
  std::lock_guard lock(state_->mu);
  state_->ownSession = std::move(hook);
}

void WebRemote::Serve(std::shared_ptr<Session> session) {
  {
    std::lock_guard lock(state_->mu);
    auto old = state_->current;
    state_->current = session;
    if (old) old->Hangup(Replaced, false);
  }
  session->Run();
}

void WebRemote::CloudSessionEnded(const std::string& sessionId, const std::string& reason) {
  std::shared_ptr<Session> current = Current();
  if (current && current->SessionId() == sessionId) {
    current->Hangup(reason == Replaced ? Replaced : EndedRemotely, false);
    return;
  }
  Base::Platform::RunOnUi([state = state_, sessionId] {
    bool idle;
    {
      std::lock_guard lock(state->mu);
      idle = !state->current;
    }
    if (idle && !sessionId.empty() && state->bar->Pending() == sessionId) state->bar->End();
  });
}

void WebRemote::Quit() {
  if (auto current = Current()) current->Hangup(EndedByHost, true);
  state_->bar->Forget();
  WaitCleanup(2000);
}

void WebRemote::EndDesktopSession() {
  if (auto current = Current(); current && !current->IsGateway()) current->Hangup(EndedByHost, true);
}

void WebRemote::EndForSignOut(bool removed) {
  if (auto current = Current()) current->Hangup(removed ? DeviceRemoved : SignedOut, false);
}

void WebRemote::PokeSession() {
  if (auto current = Current(); current && current->IsGateway()) current->Hangup(EndedByHost, true);
}

std::optional<std::string> WebRemote::GatewayUser() {
  auto current = Current();
  if (!current || !current->IsGateway() || current->support) return std::nullopt;
  return current->Name();
}

void WebRemote::HangupFromBar() {
  if (auto current = Current()) {
    current->Hangup(EndedByHost, true);
    return;
  }
  const std::string pending = state_->bar->Pending();
  state_->bar->End();
  if (!pending.empty())
    if (auto cloud = state_->Cloud()) Detach([cloud, pending] { cloud->WebEnd(pending, EndedByHost); });
}

// ---- The session ----

WebRemote::Session::Session(WebRemote& service, std::shared_ptr<Link::RtcPeer> peer, Pipe pipe, std::string sessionId,
                            std::string originId, std::string name, bool grant, int64_t deadline)
    : service_(service.state_),
      peer_(std::move(peer)),
      pipe_(std::move(pipe)),
      sessionId_(std::move(sessionId)),
      originId_(std::move(originId)),
      name_(std::move(name)),
      grant_(grant),
      outbox_(std::make_shared<SessionOutbox>([pipe = pipe_](const uint8_t* data, size_t length) {
        return pipe->Send(data, length);
      })),
      watch_(std::make_shared<SessionWatch>(deadline)) {}

WebRemote::Session::~Session() {
  watch_->Stop();
  outbox_->End();
  inbox_.Complete();
  outbox_->Complete();
}

std::shared_ptr<WebExtras> WebRemote::Session::Extras() { return extras_.Get(); }

std::shared_ptr<WebRemote::Session::Desk> WebRemote::Session::DeskPart() {
  std::lock_guard lock(deskMu_);
  return desk_;
}

void WebRemote::Session::Run() {
  Log("session starts: origin " + originId_.substr(0, 6) + (grant_ ? ", restricted" : ""));
  std::weak_ptr<Session> weak = weak_from_this();
  pipe_->Closed = [weak] {
    if (auto s = weak.lock(); s && !s->HandOver(LinkLost)) s->Hangup(LinkLost, true);
  };
  // The desk first, so that it takes every further channel: those the browser opened with its
  // first one (before this session listened), then each later one.
  MakeDesk();
  auto opened = [weak](std::shared_ptr<Link::IPipe> pipe) {
    auto s = weak.lock();
    auto desk = s ? s->DeskPart() : nullptr;
    if (!desk || !desk->ChannelOpened(pipe)) Log("a further data channel of the browser is not used");
  };
  connections_.emplace_back(peer_->PipeOpened.connect(opened));
  for (auto& early : peer_->TakeUnheard()) opened(early);
  pipe_->SetRefusalHandler([weak](Link::RtcPeer::MessagePipe::Refusal why) {
    if (auto s = weak.lock()) s->ChannelRefused(why);
  });
  pipe_->SetHandler([weak](std::vector<uint8_t> bytes) {
    if (auto s = weak.lock()) s->Received(std::move(bytes));
  });
  auto self = shared_from_this();
  inbox_.Start([self](const Json& m) { self->ExecuteLogged(m); }, [self] { return self->Ended(); });
  outbox_->Start([self](const SendItem& item) { return self->WriteFrame(item); });
  Base::Platform::RunOnUi([bar = service_->bar, shown = ShownOf(*this), startUi = startUi] {
    if (startUi) return startUi();
    bar->Started(shown);
  });
  SessionWatch::Watched watched;
  watched.helloSeen = [weak] {
    auto s = weak.lock();
    return s && s->HelloSeen();
  };
  watched.relayed = [weak] {
    auto s = weak.lock();
    return s && s->Relayed();
  };
  watched.ended = [weak] {
    auto s = weak.lock();
    return !s || s->Ended();
  };
  watched.end = [weak](SessionWatch::Why why) {
    auto s = weak.lock();
    if (!s) return;
    // A silent browser is gone as one whose channel closed: friends may carry the session on.
    if (why == SessionWatch::Why::Silent && s->HandOver(LinkLost)) return;
    s->Hangup(why == SessionWatch::Why::NoHello         ? NoHello
              : why == SessionWatch::Why::RelayTimeOver ? RelayTimeOver
                                                        : LinkLost,
              true);
  };
  // A session this PC opened itself renews its relay time only in its own way.
  watched.renew = relayRenewal;
  if (const auto& cloud = service_->Cloud(); !watched.renew && cloud && originId_ != ReservedOrigin)
    watched.renew = [cloud, id = sessionId_] { return cloud->RelayIceWeb(id); };
  watched.quick = offerKind;
  watched.gateway = IsGateway();
  watch_->Start(std::move(watched));
  if (pipe_->IsClosed()) Hangup(LinkLost, true);
}

void WebRemote::Session::MakeDesk() {
  if (IsGateway()) return;
  if (const auto& make = service_->n.makeDesk) {
    auto desk = make(*this);
    std::lock_guard lock(deskMu_);
    desk_ = std::move(desk);
  }
}

void WebRemote::Session::ExecuteQueued() {
  while (auto message = inbox_.TryTake()) {
    if (Ended()) return;
    ExecuteLogged(*message);
  }
}

void WebRemote::Session::Received(std::vector<uint8_t> bytes) {
  watch_->Heard();
  // The owner's own browser hears why a message was not taken (a friend's filter drops what it
  // does not know, and the gateway and a support room answer in their own words).
  const bool answers = !friendSession && !support && !IsGateway();
  if (bytes.empty()) {
    if (answers) Refuse(EmptyMessage);
    return;
  }
  std::string type;
  try {
    const uint8_t first = bytes[0];
    // A friend's browser sends JSON objects and nothing else, and every one of them passes the
    // friend filter before anything here acts on it: no files, no gateway frames.
    if (friendSession) {
      if (first != '{') return;
      Json m = ::Pylonar::Base::JsonFields::Read<Json>(::Pylonar::Base::JsonFields::AsText(bytes));
      if (!m.is_object()) return;
      if (friends.primaryMessage && friends.primaryMessage(m)) return;
      if (auto desk = DeskPart()) {
        for (auto& each : desk->Incoming(std::move(m))) inbox_.Put(std::move(each));
        return;
      }
      // Without a desk there is no filter: only the session's own hello and bye count.
      type = Text(m, TypeKey);
      if (type == HelloType || type == ByeType) inbox_.Put(Json{{TypeKey, type}, {ReasonKey, Text(m, ReasonKey)}});
      return;
    }
    if (first == ExtrasData) return extras_.Received(std::move(bytes));
    if (first == GatewayInput || first == GatewayUpload) {
      if (IsGateway())
        if (const auto& gateway = service_->n.gatewayBinary) gateway(*this, bytes);
      return;
    }
    Json m = ::Pylonar::Base::JsonFields::Read<Json>(::Pylonar::Base::JsonFields::AsText(bytes));
    if (!m.is_object()) {
      if (answers) Refuse(m.is_discarded() ? NotJson : NotAnObject);
      return;
    }
    type = Text(m, TypeKey);
    if (support && supportHooks.takes && supportHooks.takes(type)) {
      if (!inbox_.Put(std::move(m))) inbox_.Lost(type, "the input queue is full");
      return;
    }
    if (IsGateway()) {
      if (type != HelloType && type != ByeType && type != PingType && type != RelayType) {
        if (const auto& gateway = service_->n.gatewayJson) gateway(*this, m);
        return;
      }
    }
    if (SessionExtras::IsReceiveWord(type)) return extras_.Received(m);
    if (!support && !IsGateway() && friends.primaryMessage && friends.primaryMessage(m)) return;
    if (auto desk = DeskPart()) {
      for (auto& each : desk->Incoming(std::move(m))) inbox_.Put(std::move(each));
      return;
    }
    inbox_.Put(std::move(m));
  } catch (const std::exception& e) {
    inbox_.Lost(type, e.what());
  }
}

void WebRemote::Session::ChannelRefused(Link::RtcPeer::MessagePipe::Refusal why) {
  using R = Link::RtcPeer::MessagePipe::Refusal;
  if (friendSession || support || IsGateway()) return;
  if (why == R::TooLarge) return Refuse(TooLarge, {}, true);
  Refuse(why == R::Text ? TextMessage : EmptyMessage);
}

void WebRemote::Session::Refuse(const std::string& reason, const std::string& kind, bool now) {
  const std::string shown = kind.substr(0, 32);
  if (inbox_.FirstRefusal(reason)) Log("a message of the browser was refused: " + reason + (shown.empty() ? "" : " (" + shown + ")"));
  if (Ended()) return;
  Json m{{TypeKey, RefusedType}, {ReasonKey, reason}};
  if (!shown.empty()) m[KindKey] = shown;
  if (now)
    Send(m);
  else
    Queue(m);
}

void WebRemote::Session::Notice(const std::string& text) {
  if (!Ended()) Queue(Json{{TypeKey, NoticeType}, {TextKey, text}});
}

void WebRemote::Session::ExecuteLogged(const Json& message) {
  try {
    Execute(message);
  } catch (const std::exception& e) {
    Log("a message (" + Text(message, TypeKey) + ") failed: " + e.what());
  }
}

void WebRemote::Session::Execute(const Json& m) {
  if (support && supportHooks.message && supportHooks.message(m)) return;
  const std::string type = Text(m, TypeKey);
  if (type == HelloType) return Hello(m);
  if (type == ByeType) {
    const std::string word = Text(m, ReasonKey);
    const char* reason = word == Reconnect ? Reconnect : word == SupportWord && support ? SupportBye : Bye;
    if (HandOver(reason)) return;
    Hangup(reason, true);
    return;
  }
  if (extras_.Execute(type, m)) return;
  if (type == StatusType) {
    std::string text = Text(m, TextKey);
    if (const auto& clean = service_->n.cleanName) text = clean(text);
    std::weak_ptr<Session> weak = weak_from_this();
    Base::Platform::RunOnUi([weak, text] {
      auto s = weak.lock();
      if (!s || s->Ended()) return;
      {
        std::lock_guard lock(s->service_->mu);
        if (s->service_->current != s) return;
      }
      s->service_->bar->Status(s->Name(), text);
    });
  } else if (auto desk = DeskPart()) {
    desk->Control(m);
  }
}

void WebRemote::Session::Hello(const Json& m) {
  const bool gatewayHello = Text(m, ModeKey) == GatewayMode;
  if (gatewayHello != IsGateway() && originId_ != ReservedOrigin) {
    Log("the hello's mode is not the session's");
    Hangup(ModeMismatch, true);
    return;
  }
  // The setting of the session's kind may have been switched off since its offer was taken. A
  // session this PC opened itself (a support session) came from no offer and has its own consent.
  if (originId_ != ReservedOrigin && !Base::Prefs::GetBool(gatewayHello ? GatewaySetting : DesktopSetting, false)) {
    Hangup(SwitchedOff, true);
    return;
  }
  helloSeen_ = true;
  if (Flag(m, PingsKey)) watch_->PingsSaid();
  relayed_ = Flag(m, RelayKey) || peer_->IsRelayed();
  if (IsGateway()) {
    if (const auto& gateway = service_->n.gatewayJson) gateway(*this, m);
    return;
  }
  std::weak_ptr<Session> weak = weak_from_this();
  SessionExtras::Channel channel;
  channel.queue = [weak](const Json& j) {
    auto s = weak.lock();
    return s && s->Queue(j);
  };
  channel.queueSure = [weak](Json j) {
    if (auto s = weak.lock()) s->QueueSure(std::move(j));
  };
  channel.bytes = [pipe = pipe_](const uint8_t* data, size_t length) { return pipe->Send(data, length); };
  channel.buffered = [pipe = pipe_] { return pipe->BufferedAmount(); };
  channel.relayed = [weak] {
    auto s = weak.lock();
    return s && s->Relayed();
  };
  channel.ended = [weak] {
    auto s = weak.lock();
    return !s || s->Ended();
  };
  auto extras = extras_.Make(name_, {SharesClipboard(), !support && SharesClipboard()}, std::move(channel), [this] {
    return makeExtras ? makeExtras(*this) : nullptr;
  });
  if (Flag(m, AudioKey)) extras->Sound().Set(true);
  if (auto desk = DeskPart()) desk->Hello(m);
}

bool WebRemote::Session::HandOver(const std::string& reason) {
  if (PrimaryGone()) return true;
  if (Ended() || !friends.primaryLeaving || !friends.primaryLeaving(reason)) return false;
  MarkPrimaryGone();
  return true;
}

bool WebRemote::Session::WriteFrame(const SendItem& item) {
  // Friends carry a session on past a channel of its own browser that refused a send.
  if (auto desk = DeskPart()) return desk->WriteFrame(item) || PrimaryGone() || friends.primaryLeaving;
  return item.payload.empty() || pipe_->Send(item.payload);
}

void WebRemote::Session::Hangup(const std::string& reason, bool notify) {
  // The clean-up is known, under the service's lock, as the session ends: a quit that finds no
  // current session, or one already hanging up, waits for this clean-up and not an older one.
  auto done = std::make_shared<std::promise<void>>();
  {
    std::lock_guard lock(service_->mu);
    if (ended_.exchange(1) != 0) return;
    {
      std::lock_guard ending(endMu_);
      endReason_ = reason;
    }
    service_->lastCleanup = done->get_future().share();
    if (service_->current.get() == this) service_->current.reset();
  }
  Log("hang-up: " + reason);
  if (onEnding) onEnding(reason);
  watch_->Stop();
  outbox_->End();
  Send(Json{{TypeKey, ByeType}, {ReasonKey, reason}});
  auto self = shared_from_this();
  std::thread([self, reason, notify, done] {
    try {
      self->Cleanup(reason, notify);
    } catch (const std::exception& e) {
      Log(std::string("the clean-up failed: ") + e.what());
    }
    if (self->onHangup) self->onHangup(reason, notify);
    done->set_value();
  }).detach();
  Base::Platform::RunOnUi([service = service_, shown = ShownOf(*this), reason] {
    {
      std::lock_guard lock(service->mu);
      if (service->current) return;
    }
    service->bar->Ended(shown, reason);
  });
}

std::string WebRemote::Session::EndReason() const {
  std::lock_guard lock(endMu_);
  return endReason_;
}

void WebRemote::Session::Cleanup(const std::string& reason, bool notify) {
  inbox_.Complete();
  inbox_.Join(1000);
  auto guarded = [](const char* step, const std::function<void()>& fn) {
    try {
      fn();
    } catch (const std::exception& e) {
      Log(std::string(step) + " failed: " + e.what());
    }
  };
  guarded("ending the desktop part", [this] {
    if (auto desk = DeskPart()) desk->End();
  });
  guarded("ending the extras", [this] { extras_.Stop(); });
  guarded("ending the gateway", [this] {
    if (const auto& gateway = service_->n.gatewayEnded) gateway(*this);
  });
  guarded("ending the friends", [this] {
    if (friends.end) friends.end(*this);
  });
  outbox_->Complete();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  outbox_->Join();
  guarded("closing the peer", [this] { peer_->Dispose(); });
  if (!support && !friendSession && notify)
    if (const auto& cloud = service_->Cloud()) guarded("telling the cloud", [&] { cloud->WebEnd(sessionId_, reason); });
}

}  // namespace Pylonar::Web
