/*
 * Keeps the PC connected to the hub and hands each message to the part that handles it. WatchHub
 * is the main loop: it connects, receives until the connection ends, waits by the back-off rule
 * and starts again until stopped. Messages are dispatched on its thread, while a second thread per
 * connection sends the keep-alives. Other threads reach the connection through `socket_`, which is
 * set only while a connection is being served. Suspend and Resume steer the loop through a flag
 * and a gate, and the welcome message refills the link snapshot that RecentDevices gives out.
 */
#include "main/cloud/hub/live_hub.h"

#include <random>
#include <set>

#include "platform/json_fields.h"
#include "main/base/app.h"
#include "main/cloud/account/e2e_crypto.h"
#include "main/cloud/account/endpoints.h"
#include "main/cloud/hub/play_relay.h"
#include "main/network/vpn_keep.h"
#include "main/weather/weather.h"
#include "platform/clock.h"

namespace Pylonar::Cloud {
namespace {

using Json = nlohmann::json;

// Kinds that Dispatch neither traces nor takes as a reason to drop the cached GET answers. A kind
// missing here costs a cache drop each time it arrives.
const std::set<std::string>& QuietKinds() {
  static const std::set<std::string> kinds{LiveHub::KindWx,          LiveHub::KindLink,          LiveHub::KindAddressed,
                                           LiveHub::KindLook,        LiveHub::KindWeb,           LiveHub::KindPlayVersions,
                                           LiveHub::KindWebPlay,     LiveHub::KindWebPlayAnswer, LiveHub::KindPlayReadAnswer,
                                           LiveHub::KindPlayPutAnswer};
  return kinds;
}

const std::set<std::string>& KeyKinds() {
  static const std::set<std::string> kinds{"key-box", "key-ask", "key-answer", "sas-start", "sas-step", "sas-done", "e2e"};
  return kinds;
}

// Null when `m` is not an object or lacks the key. The pointer leads into `m`, so it is valid only
// while `m` lives and keeps that member.
const Json* Member(const Json& m, const char* key) {
  if (!m.is_object()) return nullptr;
  auto it = m.find(key);
  return it == m.end() ? nullptr : &*it;
}

// A member of another type, JSON null included, counts as missing.
const Json* ObjectMember(const Json& m, const char* key) {
  const Json* v = Member(m, key);
  return v && v->is_object() ? v : nullptr;
}

using Base::JsonFields::Flag;

// Strings are taken as they are and other values as their JSON text: `{"a":"x","n":5}` gives `x`
// and `5`. CarriedNote relies on this when it parses a nested object back from its text.
std::map<std::string, std::string> TextMap(const Json& object) {
  std::map<std::string, std::string> out;
  for (auto it = object.begin(); it != object.end(); ++it)
    out[it.key()] = it->is_string() ? it->get<std::string>() : it->dump();
  return out;
}

// Addressed messages: the payload's members.
constexpr const char* PayloadKey = "payload";
constexpr const char* TargetKey = "to";
constexpr const char* SignedMarker = "sig";
constexpr const char* LoopMarker = "loop";
constexpr const char* ModeKey = "mode";
constexpr const char* ModePlain = "plain";
// The welcome's members.
constexpr const char* LinksKey = "links";
constexpr const char* LinkObjectKey = "link";
constexpr const char* DeviceIdKey = "deviceId";
constexpr const char* PendingKey = "pending";
constexpr const char* DeletionKey = "deletion";
constexpr const char* LookKey = "look";
constexpr const char* E2eKey = "e2e";
constexpr const char* KeyCheckKey = "keyCheck";
constexpr const char* ApprovedKey = "approved";
constexpr const char* StatusKey = "status";
constexpr const char* NestedKey = "device";
constexpr const char* WebAKey = "a";
constexpr const char* WebBKey = "b";
constexpr const char* WebDefault = "";

}  // namespace

LiveHub::LiveHub(Account& account, Options options) : account_(account), options_(std::move(options)) {
  // Two draws fill the upper and the lower half of the seed.
  rng_ = std::random_device{}();
  rng_ = (rng_ << 32) ^ std::random_device{}();
}

LiveHub::~LiveHub() = default;

void LiveHub::SetNeighbours(HubNeighbours neighbours) { neighbours_ = std::move(neighbours); }

double LiveHub::Uniform() {
  if (options_.uniform) return options_.uniform();
  std::lock_guard lock(rngMu_);
  rng_ = rng_ * 6364136223846793005ULL + 1442695040888963407ULL;
  // Dropping the 11 low bits leaves 53, as many as a double holds exactly; divided by 2^53 they
  // give a value from 0 to just under 1.
  return static_cast<double>(rng_ >> 11) / 9007199254740992.0;
}

void LiveHub::Nudge(const std::string& reason) {
  account_.Loop().Nudge(reason);
  Nudged(reason);
}

// Returns a shared copy, so the caller's socket stays alive even if WatchHub drops its own
// meanwhile.
std::shared_ptr<HubSocket> LiveHub::Current() {
  std::lock_guard lock(socketMu_);
  return socket_;
}

bool LiveHub::SocketSay(const std::shared_ptr<HubSocket>& socket, const std::string& text) {
  if (!socket) return false;
  try {
    // The receiving thread only queues (it must not wait for itself).
    if (socket->OnReceivingThread()) return socket->IsOpen() && socket->SendText(text);
    // Taken by the other threads only. One of them can hold it while it waits for the receiving
    // thread to write, so the receiving thread would deadlock here.
    std::lock_guard lock(sendMu_);
    // Asked after the lock is held, because the connection may have ended while this thread waited
    // for it.
    if (!socket->IsOpen()) return false;
    return socket->SendText(text);
  } catch (...) {
    return false;
  }
}

std::string LiveHub::HubPingText() {
  // MarkActive comes last in the chain, so it is called only when the PC is active and the
  // previous report is old enough.
  if (account_.Activity().IsActiveNow() && Sys::TickMs() - account_.Activity().LastActivityReport() >= ActivePingEveryMs &&
      account_.Activity().MarkActive())
    return ActivePingText;
  return PingText;
}

// True also when nothing was due; false means that the send failed, which ends KeepAlive.
bool LiveHub::WxBeat(const std::shared_ptr<HubSocket>& socket) {
  int64_t now = Sys::TickMs();
  bool due = Weather::Wx::ShouldFetch(neighbours_.wxWanted) && account_.Activity().IsActiveNow() && Weather::Wx::IsStale() &&
             now - lastWxBeat_.load() >= WxBeatEveryMs;
  if (!due) return true;
  // Noted before the send, so a failed ask counts towards the interval too.
  lastWxBeat_ = now;
  return SocketSay(socket, WxAskText);
}

void LiveHub::Suspend() {
  account_.Loop().Trace("hub: suspend");
  std::shared_ptr<HubSocket> socket;
  {
    std::lock_guard lock(pauseMu_);
    // A fresh gate for each pause, since an opened one would let WatchHub through at once. Gate
    // and flag are set before the socket is closed, so the loop finds the pause when it comes to
    // check for it.
    resume_ = std::make_shared<Gate<bool>>();
    paused_ = true;
  }
  socket = Current();
  if (!socket) return;
  socket->Close(1000, "suspend");
  // The close handshake ends the receive loop; wait for it a little.
  Gate<bool> gone;
  // Nobody opens this gate; it only serves as a sleep in two halves. The second half is skipped if
  // the socket has been withdrawn or replaced by then.
  for (int i = 0; i < 2 && Current() == socket; ++i) gone.Wait(SuspendCloseMs / 2);
}

void LiveHub::Resume() {
  account_.Loop().Trace("hub: resume");
  std::shared_ptr<Gate<bool>> gate;
  {
    std::lock_guard lock(pauseMu_);
    paused_ = false;
    gate = resume_;
  }
  // Releases WatchHub if it is waiting out the pause. The gate is opened outside `pauseMu_`,
  // through the copy taken above.
  gate->Open(true);
  // A connection that is still there is cut, which makes WatchHub build a new one.
  if (auto socket = Current()) socket->Abort();
  else account_.Loop().WakeSync();
}

// Runs on a thread of its own for one connection. A round sends the text ping, the weather ask if
// due and a WebSocket ping, and lasts KeepAliveMs in all, since the second sleep is shortened by
// the first. It ends when a send fails, the socket closes or `end` is requested.
void LiveHub::KeepAlive(std::shared_ptr<HubSocket> socket, std::shared_ptr<StopFlag> end) {
  while (socket->IsOpen() && !end->Requested()) {
    if (!SocketSay(socket, HubPingText())) return;
    if (!WxBeat(socket)) return;
    // Read before the ping goes out; a quick pong would otherwise already be in the count and look
    // like no answer.
    uint64_t pongs = socket->Pongs();
    socket->SendPing();
    if (!ClockSleep(PingTimeoutMs, end.get())) return;
    if (socket->Pongs() == pongs) {
      Base::App::Log("hub: no answer to the keep-alive ping");
      // Makes Receive return on the other thread, so the loop goes on to reconnect.
      socket->Abort();
      return;
    }
    if (!ClockSleep(KeepAliveMs - PingTimeoutMs, end.get())) return;
  }
}

// Blocks its caller until `stop` is requested. Failures to get a token, connect or receive all end
// in the same reconnection part below, so each of them counts for the back-off.
void LiveHub::WatchHub(const std::string& deviceId, AddressedFn addressed, LinkFn link, StopFlag& stop) {
  deviceId_ = deviceId;
  addressed_ = std::move(addressed);
  link_ = std::move(link);
  std::shared_ptr<AddressWatch> addresses = options_.addresses ? options_.addresses : AddressWatch::Shared();
  HubBackoff backoff;
  std::vector<std::unique_ptr<Sys::Timer>> checks;
  std::mt19937 spreadGen(std::random_device{}());

  while (!stop.Requested()) {
    // 1. Route keeping first, for at most 2 000 ms.
    std::shared_future<void> ready = Network::VpnKeep::Ready();
    if (ready.valid() && ready.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      // A future cannot be woken by `stop`, so a helper thread turns it into a gate. That thread
      // holds copies of the future and the gate only and may outlive this wait. If the time runs
      // out, connecting goes ahead anyway.
      auto gate = std::make_shared<Gate<bool>>();
      std::thread([ready, gate] {
        ready.wait();
        gate->Open(true);
      }).detach();
      if (gate->Wait(VpnWaitMs, &stop) == Gate<bool>::Woke::Stopped) break;
    }

    // Stays 0 when the attempt fails before the upgrade, and then no uptime is noted.
    int64_t connectedAt = 0;
    std::shared_ptr<HubSocket> socket;
    std::shared_ptr<StopFlag> keepEnd;
    std::thread keeper;
    try {
      HubSocket::Options o;
      o.url = (options_.url.empty() ? Endpoints::HubUrl() : options_.url) + "/" + AccountApi::Escape(deviceId) + HubSuffix;
      o.caFile = options_.caFile.empty() ? Endpoints::CaFile() : options_.caFile;
      o.headers.emplace_back("Authorization", std::string(AccountApi::BearerScheme) + account_.Tokens().Token(TokenMarginMs));
      if (auto device = account_.Record().DeviceHeaderValue()) {
        o.headers.emplace_back(AccountApi::DeviceHeader, *device);
        if (account_.Activity().MarkActive()) o.headers.emplace_back(AccountApi::ActiveHeader, AccountApi::FlagValue);
      }
      if (Weather::Wx::ShouldFetch(neighbours_.wxWanted)) {
        o.headers.emplace_back(WeatherHeader, AccountApi::FlagValue);
        // The header counts as a weather beat, so KeepAlive does not send its own ask right after
        // connecting.
        lastWxBeat_ = Sys::TickMs();
      }
      o.headers.emplace_back(ClientHeader, Endpoints::ClientValue());
      socket = HubSocket::Connect(o, &stop);

      account_.Activity().SetHubConnected(true);
      connectedAt = Sys::TickMs();
      ++connections_;
      Base::App::Log("hub: connected");
      // Both flags describe one connection, so they are cleared before Receive can dispatch its
      // first message.
      welcomeSeen_ = false;
      removalSaid_ = false;
      // The welcome check is armed before the socket is published, so its 5 s count from
      // the connection whoever looks at the socket first.
      uint64_t connection = connections_.load();
      // The timer remembers which connection it was made for. If another has been made by the time
      // it fires, the numbers differ and it does nothing.
      checks.push_back(Sys::GetClock().Schedule(WelcomeCheckMs, 0, [this, connection] {
        if (connections_.load() == connection && !welcomeSeen_.load()) Nudge("no welcome");
      }));
      {
        std::lock_guard lock(socketMu_);
        socket_ = socket;
      }
      // A flag per connection, apart from `stop`, because the keep-alive thread must also end when
      // just this connection does.
      keepEnd = std::make_shared<StopFlag>();
      keeper = std::thread([this, socket, keepEnd] { KeepAlive(socket, keepEnd); });
      HubSocket::End end = socket->Receive(
          [this](std::string& text) {
            // Caught for each message, so one that cannot be parsed or handled does not end the
            // connection.
            try {
              Dispatch(text);
            } catch (const std::exception& e) {
              Base::App::Log(std::string("hub: message failed: ") + e.what());
            }
          },
          &stop);
      if (end.closeCode == FullPassCloseCode) {
        // Requested before the nudge, so the request is in place when the loop is woken.
        account_.Loop().RequestFullPass();
        Nudge("hub closed for a full pass");
      }
      // `removalSaid_` is set when a device update has already told of the removal; the token is
      // then not asked for a second opinion.
      if ((end.closeCode == RemovedCloseCode || end.closeCode == PolicyCloseCode) && !stop.Requested() && !removalSaid_.load()) {
        // Whether this PC is still signed in there: a sign-in the service ended is refused a
        // new token, and the sign-in then signs out at once (the held token would pass here
        // until it runs out, while every call and hub connection is refused).
        Base::App::Log("hub: closed by the service (" + std::to_string(end.closeCode) + "); asking whether the sign-in still counts");
        try {
          account_.Tokens().Token(FreshTokenMarginMs);
        } catch (const std::exception& e) {
          Base::App::Log(std::string("hub: no new token: ") + e.what());
        }
      }
      if (!end.error.empty() && !stop.Requested()) Base::App::Log("hub: receive failed: " + end.error);
    } catch (const std::exception& e) {
      if (!stop.Requested()) Base::App::Log(std::string("hub: ") + e.what());
    }

    // Reconnection.
    {
      // Withdrawn first, so that Suspend and Resume stop seeing a connection that has ended.
      std::lock_guard lock(socketMu_);
      socket_.reset();
    }
    // The request has to come before the join, or the join would last until the thread's current
    // sleep is over. A send it was waiting for has already been answered at the end of Receive.
    if (keepEnd) keepEnd->Request();
    if (keeper.joinable()) keeper.join();
    socket.reset();
    if (connectedAt != 0) {
      int64_t up = Sys::TickMs() - connectedAt;
      // Must come before Next, which uses the noted uptime: after 125 000 ms the coming wait is
      // the short one, after 100 000 ms the back-off goes on.
      backoff.NoteUptime(up);
      Base::App::Log("hub: was up " + std::to_string(up / 1000) + " s");
    }
    if (account_.Activity().HubConnected()) {
      account_.Activity().SetHubConnected(false);
      Base::App::Log("hub: disconnected");
      // Nudges only if the hub is still down when the timer fires, so a quick reconnection passes
      // without one.
      checks.push_back(Sys::GetClock().Schedule(DownCheckMs, 0, [this] {
        if (!account_.Activity().HubConnected()) Nudge("hub down");
      }));
    }
    if (stop.Requested()) break;

    // The distribution includes both ends, hence the - 1: the spread runs from 0 to 13 999 ms.
    int64_t d = backoff.Next(Uniform(), std::uniform_int_distribution<int64_t>(0, HubBackoff::StableSpreadMs - 1)(spreadGen));
    if (int n = backoff.ReportCount(); n >= 0)
      Base::App::Log("hub: " + std::to_string(n) + " connection attempts failed; waiting longer");
    lastWait_ = d;
    failures_ = backoff.failures;

    // A new gate for each wait, connected before the wait begins, so a change that arrives in
    // between ends the wait at once.
    auto changed = std::make_shared<Gate<bool>>();
    boost::signals2::scoped_connection sub;
    if (addresses) sub = addresses->Changed.connect([changed] { changed->Open(true); });
    int64_t waitStart = Sys::TickMs();
    ++waits_;
    Gate<bool>::Woke woke = changed->Wait(d, &stop);
    if (woke == Gate<bool>::Woke::Stopped) break;
    if (woke == Gate<bool>::Woke::Opened) {
      ++changes_;
      // A network change does not cut the wait below MinChangeWaitMs, counted from its start. If
      // that much has already passed, `rest` is not positive and there is no further sleep.
      int64_t rest = waitStart + MinChangeWaitMs - Sys::TickMs();
      if (rest > 0 && !ClockSleep(rest, &stop)) break;
      Base::App::Log("hub: the network changed");
      backoff.AfterWait(true);
    } else {
      backoff.AfterWait(false);
    }
    sub.disconnect();
    failures_ = backoff.failures;

    // Reached after the reconnection wait, so a pause takes effect between two connections.
    // Running out of PauseWaitMs counts as a resume, and a missed Resume therefore cannot keep the
    // hub offline for ever.
    if (paused_) {
      std::shared_ptr<Gate<bool>> gate;
      {
        std::lock_guard lock(pauseMu_);
        gate = resume_;
      }
      if (gate->Wait(PauseWaitMs, &stop) == Gate<bool>::Woke::Stopped) break;
      paused_ = false;
      // Failures from before the pause do not lengthen the waits after it.
      backoff.Reset();
      failures_ = 0;
    }
  }
  account_.Activity().SetHubConnected(false);
}

// Tells messages caused by this device itself, which need no cache drop. An approved update of its
// own entry is still news while the account waits for approval, so it is not an echo then.
bool LiveHub::IsOwnEcho(const std::string& kind, const Json& m) {
  if (kind == KindChanged) return Base::JsonFields::Text(m, OriginKey) == deviceId_;
  if (kind == KindDeviceUpdate) {
    const Json* nested = ObjectMember(m, NestedKey);
    return Base::JsonFields::Text(m, SenderKey) == deviceId_ && nested && Flag(*nested, ApprovedKey) &&
           account_.CurrentState().kind != AccountState::Kind::WaitingApproval;
  }
  return false;
}

// Routes one message by its kind; text that does not parse throws and is logged by the caller. A
// message without a kind still drops the cache, as there is no telling what it changed.
void LiveHub::Dispatch(const std::string& text) {
  Json m = Base::JsonFields::ReadOrThrow<Json>(text);
  std::string kind = m.is_object() ? Base::JsonFields::Text(m, KindKey) : std::string();
  std::string sender = m.is_object() ? Base::JsonFields::Text(m, SenderKey) : std::string();
  if (kind != KindPong) {
    bool own = IsOwnEcho(kind, m);
    if ((kind.empty() || !QuietKinds().count(kind)) && !own) {
      account_.Loop().Trace("hub: " + (kind.empty() ? std::string("(no kind)") : kind));
      // Dropped before the handlers run, so that what they fetch is not answered from older data.
      account_.Cache().DropCachedGets();
    }
    if (kind == KindWx) {
      // Without a hook the text is parsed a second time, into the JSON type that the weather store
      // takes.
      if (neighbours_.takeWx) neighbours_.takeWx(m);
      else Weather::Wx::Store(Base::JsonFields::ReadOrThrow<Weather::Wx::Json>(text));
    } else if (KeyKinds().count(kind)) {
      if (neighbours_.keyMessage) neighbours_.keyMessage(m);
    } else if (kind == KindChanged) {
      std::string origin = Base::JsonFields::Text(m, OriginKey);
      if (origin != deviceId_) Nudge("changed by " + origin);
    } else if (kind == KindResync) {
      account_.Loop().RequestFullPass();
      Nudge(kind);
    } else if (kind == KindWelcome) {
      Welcome(m);
    } else if (kind == KindLink) {
      std::string id = sender.empty() ? DefaultId : sender;
      {
        // The lock ends before `link_` is called, so the callback can ask for RecentDevices, which
        // takes the same lock.
        std::lock_guard lock(snapshotMu_);
        // An announcement without a link object means that the link is gone, so its entry is
        // erased.
        if (const Json* link = ObjectMember(m, LinkObjectKey)) snapshot_[id] = LinkEntry(m, id, *link);
        else snapshot_.erase(id);
      }
      if (link_) link_(sender.empty() ? DefaultId : sender);
    } else if (kind == KindAddressed) {
      const Json* payload = ObjectMember(m, PayloadKey);
      if (payload && Base::JsonFields::Text(*payload, TargetKey) == deviceId_) {
        std::string mode = Base::JsonFields::Text(*payload, ModeKey);
        // A message needs the signature member or the plain mode, and must not carry the loop
        // marker. So `{"mode":"plain"}` passes, one with neither is dropped, and a signed one with
        // `loop` is dropped too. Only the presence of the signature is tested here; its value goes
        // on to `addressed_`.
        bool drop = (!payload->contains(SignedMarker) && mode != ModePlain) || payload->contains(LoopMarker);
        if (!drop) {
          if (mode == ModePlain) Base::App::Log("hub: a plain addressed message");
          if (addressed_) addressed_(sender, TextMap(*payload));
        }
      }
    } else if (kind == KindLook) {
      // The hook gets a null value when the member is missing or not an object.
      if (neighbours_.takeLook) neighbours_.takeLook(ObjectMember(m, LookKey) ? m[LookKey] : Json());
    } else if (kind == KindDeviceUpdate) {
      // This device's entry gone: the device update signs out with its own word.
      if (sender == deviceId_ && !ObjectMember(m, NestedKey)) removalSaid_ = true;
      if (neighbours_.deviceUpdate) neighbours_.deviceUpdate(sender, ObjectMember(m, NestedKey) ? m[NestedKey] : Json());
    } else if (kind == KindDeviceStatus) {
      if (!sender.empty()) DeviceStatus(sender, m);
    } else if (kind == KindDeviceSeen) {
      // This device's own sighting is ignored, and the record is built only if someone listens.
      if (!sender.empty() && sender != deviceId_ && !DeviceSeen.empty()) {
        CloudDevice d;
        d.Id = sender;
        d.Name = Base::JsonFields::Text(m, "name");
        d.Model = Base::JsonFields::Text(m, "model");
        d.Detail = Base::JsonFields::Text(m, "detail");
        d.Kind = Base::JsonFields::Text(m, "kind");
        d.Where = Base::JsonFields::Text(m, "referrer");
        if (const Json* e = Member(m, "expiresAt"); e && e->is_number_integer()) d.ExpiresAt = e->get<int64_t>();
        DeviceSeen(d);
      }
    } else if (kind == KindDeletion) {
      if (neighbours_.takeDeletion) neighbours_.takeDeletion(ObjectMember(m, DeletionKey) ? m[DeletionKey] : Json());
    } else if (kind == KindLinkSecret) {
      if (neighbours_.reloadLinkSecret) neighbours_.reloadLinkSecret();
    } else if (kind == KindWeb) {
      if (!WebSaid.empty()) {
        std::string a = Base::JsonFields::Text(m, WebAKey), b = Base::JsonFields::Text(m, WebBKey);
        WebSaid(a.empty() ? WebDefault : a, b.empty() ? WebDefault : b);
      }
    } else if (play_) {
      if (kind == KindPlayVersions) play_->TakePlayVersions(m);
      else if (kind == KindWebPlay) play_->TakePlayNotice(m);
      else if (kind == KindWebPlayAnswer) play_->TakePlayResult(m);
      else if (kind == KindPlayReadAnswer) play_->TakeReadAnswer(m);
      else if (kind == KindPlayPutAnswer) play_->TakePutAnswer(m);
    }
  }
  // Comes after the specific handlers and covers every object, pongs included. A handler that
  // throws keeps the message from getting here.
  if (m.is_object()) HubMessage(m);
}

// Gives the note's id together with the whole note. A missing member, text that is not a JSON
// object and an empty id all give no result.
std::optional<std::pair<std::string, LiveHub::Json>> LiveHub::CarriedNote(const std::map<std::string, std::string>& payload) {
  auto item = payload.find(CarriedNoteKey);
  if (item == payload.end()) return std::nullopt;
  Json entry = Base::JsonFields::Read<Json>(item->second);
  if (!entry.is_object()) return std::nullopt;
  std::string name = Base::JsonFields::Text(entry, "id");
  if (name.empty()) return std::nullopt;
  return std::make_pair(std::move(name), std::move(entry));
}

// Gives the entries from a welcome and from a single link message the same shape: the
// announcement's other members, the device id and the link, if there is one.
LiveHub::Json LiveHub::LinkEntry(const Json& announcement, const std::string& id, const Json& link) {
  Json entry = Json::object();
  for (const auto& [key, value] : announcement.items())
    if (key != KindKey && key != SenderKey && key != LinkObjectKey) entry[key] = value;
  // Set after the copy, so the id the entry is stored under wins over one in the announcement.
  entry[DeviceIdKey] = id;
  if (link.is_object()) entry[LinkObjectKey] = link;
  return entry;
}

void LiveHub::Welcome(const Json& m) {
  welcomeSeen_ = true;
  {
    std::lock_guard lock(snapshotMu_);
    // The welcome replaces the snapshot as a whole; links that ended while the PC was offline
    // would otherwise stay.
    snapshot_.clear();
    if (const Json* links = Member(m, LinksKey); links && links->is_array()) {
      for (const Json& entry : *links) {
        if (!entry.is_object()) continue;
        std::string id = Base::JsonFields::Text(entry, DeviceIdKey);
        if (id.empty()) id = DefaultId;
        const Json* link = ObjectMember(entry, LinkObjectKey);
        snapshot_[id] = LinkEntry(entry, id, link ? *link : Json());
      }
    }
    // Set here only, so freshness counts from the welcome and later link messages do not extend
    // it.
    snapshotAt_ = Sys::UnixMs();
  }
  // Two empty arguments tell the callback that messages are waiting, without giving one.
  if (const Json* pending = Member(m, PendingKey); pending && pending->is_array() && !pending->empty() && addressed_)
    addressed_(std::nullopt, std::nullopt);
  // Called once for the whole list, and outside the lock like the call in Dispatch.
  if (link_) link_(DefaultId);
  if (ObjectMember(m, DeletionKey) && neighbours_.takeDeletion) neighbours_.takeDeletion(m[DeletionKey]);
  if (neighbours_.takeLookAtStart) neighbours_.takeLookAtStart(ObjectMember(m, LookKey) ? m[LookKey] : Json());
  if (play_) play_->TakePlayState(m);
  if (Member(m, E2eKey) && neighbours_.welcomeE2e) neighbours_.welcomeE2e(m);
  std::string check = Base::JsonFields::Text(m, KeyCheckKey);
  // The check needs encryption switched on, a check value from the service and a local key. Only a
  // mismatch starts the account loop again.
  if (account_.Devices().E2eOn() && !check.empty()) {
    if (auto key = account_.Record().LocalKey(); key && !E2eCrypto::MatchesKeyCheck(*key, check)) {
      Base::App::Log("hub: the account key changed elsewhere; starting again");
      account_.Loop().Start();
    }
  }
  // Last, so that catching up begins after the welcome's state has been handed out.
  if (neighbours_.catchUp) neighbours_.catchUp();
}

void LiveHub::DeviceStatus(const std::string& sender, const Json& m) {
  bool approved = Flag(m, ApprovedKey);
  std::string status = Base::JsonFields::Text(m, StatusKey);
  if (neighbours_.deviceStatus) neighbours_.deviceStatus(sender, approved, status);
  HubSaid(sender, approved);
  // The hooks above have already run, so a failed refresh of the list loses nothing but the
  // refresh.
  try {
    account_.Devices().RefreshDevices();
  } catch (const std::exception& e) {
    Base::App::Log(std::string("hub: device list: ") + e.what());
  }
}

// No value means that the snapshot cannot be relied on, because the hub is down or the welcome is
// too old. An empty map is a real answer: there are no links.
std::optional<std::map<std::string, Json>> LiveHub::RecentDevices() {
  std::lock_guard lock(snapshotMu_);
  if (!account_.Activity().HubConnected() || Sys::UnixMs() - snapshotAt_ >= SnapshotFreshMs) return std::nullopt;
  return snapshot_;
}

}  // namespace Pylonar::Cloud
