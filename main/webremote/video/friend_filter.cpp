/*
 * Rebuilds what a friend's browser sends into control messages; an empty list means the message is
 * dropped. Filter branches on the type and usually copies over only the members it knows, while
 * pointer and wheel messages pass whole. The allowed keys are read from the setting on each use,
 * so a change by the host counts from the next press. One mutex is held through all of Filter,
 * callbacks included, so reply and askHost must not call Filter on the same object.
 */
#include "main/webremote/video/friend_filter.h"

#include <algorithm>

#include "main/base/app.h"
#include "main/base/prefs.h"
#include "main/text/friend_keys.h"
#include "main/webremote/game/game_mode.h"
#include "platform/json_fields.h"

namespace Pylonar::Web {

namespace {

using Json = nlohmann::json;
using Text::FriendKeySet;


// Runs on reading as well as on storing, so a guarded or unknown name that reached the setting
// some other way is still not allowed.
std::set<std::string> WithoutGuarded(std::set<std::string> names) {
  for (const auto& g : FriendKeySet::Guarded()) names.erase(g);
  std::erase_if(names, [](const std::string& n) { return !FriendKeySet::IsKnown(n); });
  return names;
}

}  // namespace

std::set<std::string> FriendKeys::Get() {
  const std::string text = Base::Prefs::GetString(Setting, "");
  if (text.empty()) {
    const auto& d = FriendKeySet::Default();
    return WithoutGuarded({d.begin(), d.end()});
  }
  return WithoutGuarded(FriendKeySet::ParseSet(text));
}

bool FriendKeys::Allowed(const std::string& name) { return Get().count(name) > 0; }

void FriendKeys::Set(const std::set<std::string>& names) {
  Base::Prefs::SetString(Setting, FriendKeySet::Canonical(WithoutGuarded(names)));
}

Json FriendFilter::KeysMessage() {
  Json keys = Json::array();
  const auto allowed = FriendKeys::Get();
  // Walks the catalogue, not the allowed set, because a std::set would give the names in
  // alphabetical order.
  for (const auto& name : FriendKeySet::All())
    if (allowed.count(name)) keys.push_back(name);
  return Json{{"type", FriendKeysType}, {"keys", keys}};
}

Video::Size FriendFilter::HelloSize(Video::Size monitor) {
  // A monitor without a size would make the scale below divide by zero.
  if (monitor.width < 1 || monitor.height < 1) monitor = {1920, 1080};
  // One factor for both sides keeps the proportions, and the 1.0 keeps small monitors from being
  // enlarged: 5120 x 1440 gives 0.5, so 2560 x 720.
  const double s = std::min({1.0, 2560.0 / monitor.width, 1440.0 / monitor.height});
  return {static_cast<int32_t>(monitor.width * s), static_cast<int32_t>(monitor.height * s)};
}

std::vector<Json> FriendFilter::Filter(const Json& m, const Now& now) {
  if (!m.is_object()) return {};
  const std::string type = Base::JsonFields::Text(m, "type");
  std::lock_guard lock(mu_);
  if (type == "key") {
    const std::string name = Base::JsonFields::Text(m, "key");
    const bool down = Base::JsonFields::Flag(m, "down");
    // Only a press is checked against the keys, the pause and the window. An up needs just its
    // forwarded press, so a key can still be released after the window went behind or the host
    // withdrew the key.
    if (down) {
      if (!FriendKeys::Allowed(name) || now.videoPaused || !now.gameWindowFront) return {};
      pressed_.insert(name);
    } else if (pressed_.erase(name) == 0) {
      return {};
    }
    return {Json{{"type", "key"}, {"key", name}, {"down", down}}};
  }
  if (type == "pointer" || type == "wheel") {
    if (now.held || !now.pointerAllowed) return {};
    return {m};
  }
  if (type == "refresh") {
    // Dropped refreshes do not move the time, so steady asking still gets one through every 1500
    // ms.
    if (now.tick - lastRefresh_ < RefreshEveryMs) return {};
    lastRefresh_ = now.tick;
    return {Json{{"type", "refresh"}}};
  }
  if (type == "bye" || type == "key-frame") return {Json{{"type", type}, {"reason", Base::JsonFields::Text(m, "reason")}}};
  if (type == "ping") {
    Json ping{{"type", "ping"}};
    if (auto n = m.find("n"); n != m.end() && n->is_number()) ping["n"] = *n;
    return {ping};
  }
  if (type == "hello") {
    if (helloSeen_) return {};
    helloSeen_ = true;
    const Video::Size size = HelloSize(now.monitor);
    Json hello{{"type", "hello"},
               {"mode", "pc"},
               {"width", size.width},
               {"height", size.height},
               {"quality", Video::NormalWord},
               {"audio", true}};
    // What the browser can do with game frames: its screen's rate and whether it answers the
    // reference frames.
    if (auto hz = m.find("hz"); hz != m.end() && hz->is_number()) hello["hz"] = *hz;
    if (Base::JsonFields::Flag(m, "ltr")) hello["ltr"] = true;
    // A game is played: game mode first, so that the stream starts in it where the browser
    // opened its video channel (without one it is refused and the stream is the ordinary one).
    return {Json{{"type", Game::GameMode::NoticeType}, {Game::GameMode::OnKey, true}}, hello};
  }
  if (type == AckType) {
    const auto frame = m.find("frame");
    if (frame == m.end() || !frame->is_number_integer() || frame->get<int64_t>() < 0) return {};
    return {Json{{"type", AckType}, {"frame", *frame}}};
  }
  if (type == LossType) {
    Json report{{"type", LossType}};
    for (const char* key : {"n", "k", "f"})
      if (auto v = m.find(key); v != m.end() && v->is_number()) report[key] = *v;
    return {report};
  }
  if (type == KeyAskType) {
    const std::string name = Base::JsonFields::Text(m, "key");
    if (FriendKeys::Allowed(name)) {
      if (reply) reply(KeysMessage());
    } else if (FriendKeySet::IsKnown(name) && !FriendKeySet::IsGuarded(name)) {
      if (asks_.ShouldAsk(name, now.tick)) {
        Base::App::Log("web friend: asks for the key " + name);
        if (askHost) askHost(name);
      }
    } else if (reply) {
      // A name over 24 bytes is answered with an empty one, so long text is not sent back.
      reply(Json{{"type", KeyRefusedType}, {"key", name.size() > EchoedNameMax ? std::string() : name}});
    }
    return {};
  }
  if (type == "release-all") {
    // Ups that arrive later for these keys are dropped, since their presses are forgotten here.
    pressed_.clear();
    return {Json{{"type", "release-all"}}};
  }
  return {};
}

}  // namespace Pylonar::Web
