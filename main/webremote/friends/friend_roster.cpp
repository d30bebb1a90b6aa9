#include "main/webremote/friends/friend_roster.h"

#include <algorithm>
#include <cmath>

#include "main/base/app.h"
#include "main/text/friend_keys.h"
#include "platform/json_fields.h"
#include "main/webremote/web_remote.h"

namespace Pylonar::Web {
namespace {

using Json = nlohmann::json;

void Log(const std::string& line) { Base::App::Log("web friends: " + line); }

using Base::JsonFields::FoundFlag;
using Base::JsonFields::Number;

// A number held to [lo, hi]; `missing` (which lies in the range) when there is none.
int Clamped(const Json& m, const char* key, int lo, int hi, int missing) {
  return std::clamp(Base::JsonFields::Int(m, key, missing), lo, hi);
}

}  // namespace

std::set<int> VoiceBoard::Wanted() const {
  std::lock_guard lock(wantedMu_);
  return wanted_;
}

bool VoiceBoard::IsWanted(int participant) const {
  std::lock_guard lock(wantedMu_);
  return wanted_.count(participant) > 0;
}

VoiceStatus VoiceBoard::Status() const {
  std::lock_guard lock(statusMu_);
  return status_;
}

FriendRoster::FriendRoster(Host host, std::shared_ptr<VoiceBoard> voice, std::shared_ptr<VoiceHost> voiceHost)
    : host_(std::move(host)),
      voice_(voice ? std::move(voice) : std::make_shared<VoiceBoard>()),
      voiceHost_(std::move(voiceHost)),
      friends_(std::make_shared<const std::vector<Entry>>()) {}

FriendRoster::~FriendRoster() {
  std::lock_guard lock(timerMu_);
  if (closeTimer_) closeTimer_->Cancel();
}

FriendRoster::List FriendRoster::Friends() const {
  std::lock_guard lock(friendMu_);
  return friends_;
}

std::optional<FriendRoster::Entry> FriendRoster::Find(int number) const {
  for (const List list = Friends(); const auto& f : *list)
    if (f.number == number) return f;
  return std::nullopt;
}

bool FriendRoster::HasFriends() const { return !Friends()->empty(); }
int FriendRoster::FriendCount() const { return static_cast<int>(Friends()->size()); }

bool FriendRoster::PrimaryGone() const {
  std::lock_guard lock(friendMu_);
  return primaryGone_;
}

// ---- Joining and leaving ----

bool FriendRoster::Add(const std::string& name, const std::function<std::shared_ptr<RosterFriend>(int)>& make) {
  int number = 0;
  {
    std::lock_guard lock(friendMu_);
    const int viewers = static_cast<int>(friends_->size()) + (primaryGone_ ? 0 : 1);
    if (Ended() || viewers >= MaxViewers) return false;
    Entry e;
    e.number = ++counter_;
    e.name = name;
    e.peer = make(e.number);
    if (!e.peer) {
      --counter_;
      return false;
    }
    number = e.number;
    auto next = std::make_shared<std::vector<Entry>>(*friends_);
    next->push_back(std::move(e));
    friends_ = std::move(next);
  }
  Log(name + " joined as player " + std::to_string(number + 1));
  UiEvent(Json{{TypeKey, FriendEventType}, {"event", "joined"}, {"name", name}, {"number", number}, {"running", true}});
  Refresh();
  return true;
}

void FriendRoster::Welcome(int number) {
  auto f = Find(number);
  if (!f) return;
  if (host_.allowedKeysMessage) f->peer->Send(host_.allowedKeysMessage());
  f->peer->Send(PointerPermissionMessage());
  f->peer->Send(Json{{TypeKey, ReadyType}, {"ready", true}});
  if (windowAway_.load() && host_.hasSharedWindow && host_.hasSharedWindow())
    f->peer->Send(Json{{TypeKey, WindowType}, {"visible", false}});
}

void FriendRoster::Remove(int number, const std::string& reason) {
  std::optional<Entry> gone;
  {
    std::lock_guard lock(friendMu_);
    auto next = std::make_shared<std::vector<Entry>>();
    for (const auto& f : *friends_) {
      if (f.number == number && !gone)
        gone = f;
      else
        next->push_back(f);
    }
    if (!gone) return;
    friends_ = std::move(next);
  }
  Log(gone->name + " left: " + reason);
  {
    std::lock_guard lock(*gone->keysMu);
    for (const auto& key : *gone->keys) Queue(Json{{TypeKey, KeyType}, {"key", key}, {"down", false}});
    gone->keys->clear();
  }
  ReleaseFriendButtons(number);
  StopVoice(number);
  UiEvent(Json{{TypeKey, FriendEventType}, {"event", "left"}, {"name", gone->name}, {"number", gone->number}, {"reason", reason},
               {"running", true}});
  if (Ended()) return;
  bool allGone;
  bool empty;
  {
    std::lock_guard lock(friendMu_);
    empty = friends_->empty();
    allGone = primaryGone_ && empty;
  }
  if (allGone) {
    if (host_.hangup) host_.hangup(AllLeft, false);
    return;
  }
  Refresh();
  if (empty && host_.restartStream) host_.restartStream();
}

void FriendRoster::Kick(int number) {
  if (auto f = Find(number)) f->peer->End(Removed, true);
}

void FriendRoster::PrimaryLeave() {
  if (PrimaryGone() || Ended()) return;
  if (host_.sendPrimaryNow) host_.sendPrimaryNow(Json{{TypeKey, ByeType}, {"reason", Removed}});
  MarkPrimaryGone(Removed);
}

void FriendRoster::MarkPrimaryGone(const std::string& reason) {
  {
    std::lock_guard lock(friendMu_);
    if (primaryGone_) return;
    primaryGone_ = true;
  }
  if (host_.primaryGone) host_.primaryGone();
  PrimaryLeftDone(reason);
}

void FriendRoster::PrimaryLeftDone(const std::string& reason) {
  Log(host_.primaryName + " left (" + reason + "), " + std::to_string(FriendCount()) + " friends stay");
  {
    std::lock_guard lock(primaryKeysMu_);
    for (const auto& key : primaryKeys_) Queue(Json{{TypeKey, KeyType}, {"key", key}, {"down", false}});
    primaryKeys_.clear();
  }
  if (host_.stopPads) host_.stopPads();
  StopVoice(0);
  Refresh();
  UiEvent(Json{{TypeKey, FriendEventType}, {"event", "left"}, {"name", host_.primaryName}, {"reason", reason}, {"running", true}});
  std::lock_guard lock(timerMu_);
  // The goodbye leaves first; the peer closes a moment later.
  closeTimer_ = Sys::GetClock().Schedule(PrimaryCloseMs, 0, [close = host_.closePrimary] {
    if (close) close();
  });
}

const char* FriendRoster::FriendsReason(const std::string& sessionReason) {
  if (sessionReason == WebRemote::Replaced) return PcTaken;
  if (sessionReason == WebRemote::SignedOut) return PcSignedOut;
  if (sessionReason == WebRemote::DeviceRemoved) return PcRemoved;
  return SessionEnded;
}

void FriendRoster::EndFriends(const std::string& reason) {
  for (const List list = Friends(); const auto& f : *list) f.peer->End(reason, false);
}

std::vector<std::vector<std::string>> FriendRoster::FriendCodecs() const {
  std::vector<std::vector<std::string>> out;
  for (const List list = Friends(); const auto& f : *list) out.push_back(f.peer ? f.peer->Codecs() : std::vector<std::string>{});
  return out;
}

std::vector<FriendRoster::Row> FriendRoster::Rows(bool withPrimary) {
  std::vector<Row> rows;
  const int64_t now = Sys::TickMs();
  if (withPrimary && !PrimaryGone()) {
    Row r{0, host_.primaryName, PrimaryReportSnapshot(), voice_->IsWanted(0)};
    rows.push_back(std::move(r));
  }
  for (const List list = Friends(); const auto& f : *list) {
    Row r{f.number, f.name, std::nullopt, voice_->IsWanted(f.number)};
    std::lock_guard lock(*f.reportMu);
    if (f.report->present && now - f.report->at < ReportFreshMs + 1) r.status = *f.report;
    rows.push_back(std::move(r));
  }
  return rows;
}

// ---- Sending ----

void FriendRoster::Broadcast(const Json& message) {
  if (!PrimaryGone() && host_.sendPrimary) host_.sendPrimary(message);
  for (const List list = Friends(); const auto& f : *list) f.peer->Send(Json(message));
}

void FriendRoster::SendTo(int participant, const Json& message) {
  if (participant == 0) {
    if (!PrimaryGone() && host_.sendPrimary) host_.sendPrimary(message);
    return;
  }
  if (auto f = Find(participant)) f->peer->Send(message);
}

// ---- A friend's messages ----

bool FriendRoster::HandleFriendMessage(int number, const Json& m) {
  if (!m.is_object()) return false;
  auto f = Find(number);
  if (!f) return false;
  const std::string type = Base::JsonFields::Text(m, TypeKey);
  if (type == KeyType) {
    GameKey(number, m);
    return true;
  }
  if (type == PointerType || type == PointerMoveType) {
    Json copy = m;
    copy.erase("id");
    ForwardPointer(copy, number);
    return true;
  }
  if (type == PingType) {
    LinkReport(*f, m);
    return false;  // the friend answers its own ping
  }
  if (type == VoiceType) {
    HandleVoice(m, number);
    return true;
  }
  if (type == KeyAskType) {
    KeyRequest(*f, m);
    return true;
  }
  if (type == ReleaseAllType) {
    std::lock_guard lock(*f->keysMu);
    for (const auto& key : *f->keys) Queue(Json{{TypeKey, KeyType}, {"key", key}, {"down", false}});
    f->keys->clear();
    return true;
  }
  return false;
}

void FriendRoster::GameKey(int participant, const Json& m) {
  const std::string key = Base::JsonFields::Text(m, "key");
  const bool down = Base::JsonFields::Flag(m, "down");
  std::shared_ptr<std::mutex> mu;
  std::set<std::string>* keys = nullptr;
  std::optional<Entry> f;
  if (participant == 0) {
    keys = &primaryKeys_;
  } else {
    f = Find(participant);
    if (!f) return;
    keys = f->keys.get();
  }
  std::unique_lock<std::mutex> lock(participant == 0 ? primaryKeysMu_ : *f->keysMu);
  if (down) {
    const bool allowed = host_.isAllowed && host_.isAllowed(key);
    const bool mayPlay = participant == 0 || !host_.friendsMayPlay || host_.friendsMayPlay();
    const bool front = !host_.foreground || host_.foreground();
    if (!allowed || !mayPlay || windowAway_.load() || !front) return;
    keys->insert(key);  // a repeat passes too
  } else if (keys->erase(key) == 0) {
    return;  // never a key this viewer did not press
  }
  Queue(Json{{TypeKey, KeyType}, {"key", key}, {"down", down}});
}

void FriendRoster::KeyRequest(const Entry& f, const Json& m) {
  const std::string key = Base::JsonFields::Text(m, "key");
  if (host_.isAllowed && host_.isAllowed(key)) {
    if (host_.allowedKeysMessage) f.peer->Send(host_.allowedKeysMessage());
    return;
  }
  const bool known = host_.knownKey ? host_.knownKey(key) : Text::FriendKeySet::IsKnown(key);
  if (known) {
    if (!gate_.ShouldAsk(key, Sys::TickMs())) return;
    Log(f.name + " asks for the key " + key);
    if (host_.askOwner) host_.askOwner(f.name, key);
    return;
  }
  f.peer->Send(Json{{TypeKey, KeyRefusedType}, {"key", key.size() > EchoedKeyMax ? std::string() : key}});
}

void FriendRoster::AnswerKeyRequest(const std::string& key, bool allowed) {
  gate_.Forget(key);
  if (!allowed && !Ended()) Broadcast(Json{{TypeKey, KeyRefusedType}, {"key", key}});
}

void FriendRoster::AllowedKeysChanged() {
  if (Ended()) return;
  if (host_.allowedKeysMessage) Broadcast(host_.allowedKeysMessage());
  auto allowed = [this](const std::string& k) { return host_.isAllowed && host_.isAllowed(k); };
  std::vector<std::string> released;
  {
    std::lock_guard lock(primaryKeysMu_);
    for (auto it = primaryKeys_.begin(); it != primaryKeys_.end();) {
      if (allowed(*it)) {
        ++it;
      } else {
        released.push_back(*it);
        it = primaryKeys_.erase(it);
      }
    }
  }
  for (const List list = Friends(); const auto& f : *list) {
    std::lock_guard lock(*f.keysMu);
    for (auto it = f.keys->begin(); it != f.keys->end();) {
      if (allowed(*it)) {
        ++it;
      } else {
        released.push_back(*it);
        it = f.keys->erase(it);
      }
    }
  }
  for (const auto& key : released) Queue(Json{{TypeKey, KeyType}, {"key", key}, {"down", false}});
}

void FriendRoster::ReleaseAllKeys() {
  std::set<std::string> all;
  {
    std::lock_guard lock(primaryKeysMu_);
    all = std::exchange(primaryKeys_, {});
  }
  for (const List list = Friends(); const auto& f : *list) {
    std::lock_guard lock(*f.keysMu);
    all.insert(f.keys->begin(), f.keys->end());
    f.keys->clear();
  }
  for (const auto& key : all) Queue(Json{{TypeKey, KeyType}, {"key", key}, {"down", false}});
  ReleaseFriendButtons(std::nullopt);
}

Json FriendRoster::PointerPermissionMessage() {
  return Json{{TypeKey, PermissionType}, {"on", host_.pointerPlay && host_.pointerPlay()}};
}

void FriendRoster::PointerPermissionChanged() {
  if (Ended()) return;
  Broadcast(PointerPermissionMessage());
  if (!(host_.pointerPlay && host_.pointerPlay())) ReleaseFriendButtons(std::nullopt);
}

void FriendRoster::ForwardPointer(const Json& m, int number) {
  if (!(host_.pointerPlay && host_.pointerPlay())) return;
  const std::string type = Base::JsonFields::Text(m, TypeKey);
  const std::string kind = Base::JsonFields::Text(m, "kind");
  if (windowAway_.load() && !(type == PointerType && kind == "up")) return;
  if (type == PointerMoveType) {
    if (host_.foreground && !host_.foreground()) return;
    Json out{{TypeKey, PointerMoveType}, {"dx", nullptr}, {"locked", nullptr}};
    if (auto v = Number(m, "dx")) out["dx"] = *v;
    if (const auto locked = FoundFlag(m, "locked")) out["locked"] = *locked;
    Queue(out);
    return;
  }
  if (kind != "move" && kind != "down" && kind != "up" && kind != "cancel") return;
  std::string button = Base::JsonFields::Text(m, "button");
  if (button != "left" && button != "right") button = "left";
  if (kind == "down") {
    std::lock_guard lock(buttonsMu_);
    buttons_.insert({button, number});
  } else if (kind == "up") {
    std::lock_guard lock(buttonsMu_);
    if (buttons_.erase({button, number}) == 0) return;
  }
  Json out{{TypeKey, PointerType}, {"kind", kind}, {"button", button}};
  for (const char* key : {"x", "y", "dx", "dy", "pressure"})
    if (auto v = Number(m, key)) out[key] = *v;
  if (const auto locked = FoundFlag(m, "locked")) out["locked"] = *locked;
  Queue(out);
}

void FriendRoster::ReleaseFriendButtons(std::optional<int> owner) {
  std::set<std::string> release;
  {
    std::lock_guard lock(buttonsMu_);
    std::set<std::string> removed;
    for (auto it = buttons_.begin(); it != buttons_.end();) {
      if (!owner || it->second == *owner) {
        removed.insert(it->first);
        it = buttons_.erase(it);
      } else {
        ++it;
      }
    }
    for (const auto& b : removed) {
      const bool stillHeld = std::any_of(buttons_.begin(), buttons_.end(), [&](const auto& p) { return p.first == b; });
      if (!stillHeld) release.insert(b);
    }
  }
  for (const auto& b : release)
    if (host_.releaseButton) host_.releaseButton(b);
}

std::set<std::string> FriendRoster::HeldKeys(int participant) {
  if (participant == 0) {
    std::lock_guard lock(primaryKeysMu_);
    return primaryKeys_;
  }
  auto f = Find(participant);
  if (!f) return {};
  std::lock_guard lock(*f->keysMu);
  return *f->keys;
}

std::set<std::pair<std::string, int>> FriendRoster::HeldButtons() {
  std::lock_guard lock(buttonsMu_);
  return buttons_;
}

// ---- Link reports ----

double FriendRoster::Percent(const Json& m) {
  const auto p = Number(m, "percent");
  return p ? std::clamp(*p, 0.0, 100.0) : -1;
}

void FriendRoster::LinkReport(const Entry& f, const Json& m) {
  if (m.contains("rate")) {
    std::lock_guard lock(*f.reportMu);
    f.report->rate = Clamped(m, "rate", 0, 500, 0);
    f.report->delayMs = Clamped(m, "delay", -1, 60'000, -1);
    f.report->percent = Percent(m);
    f.report->at = Sys::TickMs();
    f.report->present = true;
  }
}

bool FriendRoster::LossSetsRate(int number, const Video::LossReport& r) {
  if (!PrimaryGone()) return true;
  const auto f = Find(number);
  if (!f) return false;
  const double ratio = r.total >= 1 ? static_cast<double>(r.lost) / static_cast<double>(r.total) : (r.failed > 0 ? 1.0 : 0.0);
  const int64_t now = Sys::TickMs();
  {
    std::lock_guard lock(*f->reportMu);
    *f->loss = {static_cast<float>(ratio), now};
  }
  for (const List list = Friends(); const auto& other : *list) {
    if (other.number == number) continue;
    std::lock_guard lock(*other.reportMu);
    if (now - other.loss->second <= WorstLossMs && other.loss->first > static_cast<float>(ratio)) return false;
  }
  return true;
}

void FriendRoster::PrimaryReport(const Json& m) {
  std::lock_guard lock(primaryReportMu_);
  primaryReport_.rate = Clamped(m, "rate", 0, 500, 0);
  primaryReport_.delayMs = Clamped(m, "delay", -1, 60'000, -1);
  primaryReport_.percent = Percent(m);
  primaryReport_.at = Sys::TickMs();
  primaryReport_.present = true;
}

std::optional<FriendRoster::Report> FriendRoster::PrimaryReportSnapshot() {
  if (Ended()) return std::nullopt;
  std::lock_guard lock(primaryReportMu_);
  if (!primaryReport_.present || Sys::TickMs() - primaryReport_.at > ReportFreshMs) return std::nullopt;
  return primaryReport_;
}

// ---- Voice ----

void FriendRoster::HandleVoice(const Json& m, int n) {
  if (const auto on = FoundFlag(m, "on")) {
    bool changed;
    {
      std::lock_guard lock(voice_->wantedMu_);
      const int64_t now = Sys::TickMs();
      auto last = voice_->toggles_.find(n);
      if (last != voice_->toggles_.end() && now - last->second < ToggleGapMs) return;
      changed = *on ? voice_->wanted_.insert(n).second : voice_->wanted_.erase(n) > 0;
      if (changed) voice_->toggles_[n] = now;
    }
    if (!changed) return;
    voice_->Changed();
    const Json relayed{{TypeKey, VoiceType}, {"other", true}, {"on", *on}};
    for (const List list = Friends(); const auto& f : *list)
      if (f.number != n) f.peer->Send(relayed);
    if (n != 0) SendTo(0, relayed);
    if (*on) AskOthersToConnect(n);
  }
  const std::string text = Base::JsonFields::Text(m, "offer");
  if (text.empty() || text.size() > OfferMax) return;
  {
    std::lock_guard lock(offersMu_);
    const int64_t now = Sys::TickMs();
    auto last = offers_.find(n);
    if (last != offers_.end() && now - last->second < OfferGapMs) return;
    offers_[n] = now;
  }
  Log("voice offer of player " + std::to_string(n + 1));
  {
    std::lock_guard lock(pendingMu_);
    pendingVoice_.insert(n);
  }
  if (Ended()) return;
  const bool present = n == 0 ? !PrimaryGone() : Find(n).has_value();
  if (!present || !voiceHost_) return;
  std::function<void(const Json&)> listener;
  {
    std::lock_guard lock(offersMu_);
    listener = voiceListener_;
  }
  // The page's answer comes to this session, even when an earlier session closed the page.
  if (listener) voiceHost_->Listen(std::move(listener));
  voiceHost_->Offer(n, text);
}

void FriendRoster::SetVoiceListener(std::function<void(const Json&)> listener) {
  std::lock_guard lock(offersMu_);
  voiceListener_ = std::move(listener);
}

void FriendRoster::AskOthersToConnect(int n) {
  std::vector<int> everyone;
  if (!PrimaryGone()) everyone.push_back(0);
  for (const List list = Friends(); const auto& f : *list) everyone.push_back(f.number);
  for (int e : everyone) {
    if (e == n) continue;
    bool added;
    {
      std::lock_guard lock(pendingMu_);
      added = pendingVoice_.insert(e).second;
    }
    if (added) SendTo(e, Json{{TypeKey, VoiceType}, {"connect", true}});
  }
}

void FriendRoster::SetLocalVoice(bool on) {
  if (Ended()) return;
  Broadcast(Json{{TypeKey, VoiceType}, {"on", on}});
  if (on) AskOthersToConnect(-1);
}

void FriendRoster::OnVoiceHostMessage(const Json& m) {
  if (Ended() || !m.is_object()) return;
  const int p = Clamped(m, "participant", -1, 1'000'000, -1);
  const std::string kind = Base::JsonFields::Text(m, "kind");
  if (kind == VoiceReply) {
    const std::string reply = Base::JsonFields::Text(m, VoiceReply);
    if (!reply.empty()) SendTo(p, Json{{TypeKey, VoiceType}, {VoiceReply, reply}});
  } else if (kind == VoiceLocal) {
    const bool on = Base::JsonFields::Flag(m, "on");
    {
      std::lock_guard lock(voice_->statusMu_);
      voice_->status_.on = on;
    }
    voice_->Changed();
    Broadcast(Json{{TypeKey, VoiceType}, {"on", on}});
  } else if (kind == VoiceClosed) {
    {
      std::lock_guard lock(voice_->statusMu_);
      voice_->status_.state = ClosedState;
      voice_->status_.on = false;
    }
    voice_->Changed();
  } else if (kind == VoiceLink) {
    const std::string s = Base::JsonFields::Text(m, "state");
    size_t count;
    {
      std::lock_guard lock(voice_->connectedMu_);
      if (s == Connected)
        voice_->connected_.insert(p);
      else
        voice_->connected_.erase(p);
      count = voice_->connected_.size();
    }
    {
      std::lock_guard lock(voice_->statusMu_);
      if (s == FailedState || s == DisconnectedState) voice_->status_.state = s;
      voice_->status_.anyConnected = count > 0;
    }
    voice_->Changed();
    if (s == FailedState || s == DisconnectedState || s == ClosedState) {
      std::lock_guard lock(pendingMu_);
      pendingVoice_.erase(p);
    }
  }
}

void FriendRoster::StopVoice(int n) {
  {
    std::lock_guard lock(voice_->wantedMu_);
    voice_->wanted_.erase(n);
  }
  size_t count;
  {
    std::lock_guard lock(voice_->connectedMu_);
    voice_->connected_.erase(n);
    count = voice_->connected_.size();
  }
  {
    std::lock_guard lock(voice_->statusMu_);
    voice_->status_.anyConnected = count > 0;
  }
  {
    std::lock_guard lock(pendingMu_);
    pendingVoice_.erase(n);
  }
  voice_->Changed();
  if (voiceHost_) voiceHost_->Close(n);
}

void FriendRoster::StopAllVoice() {
  {
    std::lock_guard lock(voice_->wantedMu_);
    voice_->wanted_.clear();
  }
  {
    std::lock_guard lock(voice_->connectedMu_);
    voice_->connected_.clear();
  }
  {
    std::lock_guard lock(voice_->statusMu_);
    voice_->status_ = {};
  }
  voice_->Changed();
  if (voiceHost_) voiceHost_->CloseAll();
}

// ---- The shared window ----

void FriendRoster::SharedWindowAway(bool away) {
  if (windowAway_.exchange(away) == away) return;
  Log(away ? "the shared window went away" : "the shared window is back");
  if (away)
    ReleaseAllKeys();
  else if (host_.keyFrame)
    host_.keyFrame();
}

}  // namespace Pylonar::Web
