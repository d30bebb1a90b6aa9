#include <algorithm>
#include <cmath>
#include <set>

#include "cloud_service/hub_talk.h"
#include "cloud_service/log.h"
#include "cloud_service/service.h"
#include "platform/json_fields.h"
#include "platform/files.h"

namespace Pylonar::CloudService {

namespace JF = Base::JsonFields;

nlohmann::json LinkList(Service& s, const std::string& account);  // routes_account.cpp

void HubJoined(Service& s, const std::shared_ptr<HubPeer>& peer) {
  // A device holds one connection: a new one replaces the one before (the program connects
  // again after a connection it lost, whose end the service may not have seen yet). An
  // account thus holds at most one per device. Joined before the welcome is read, so that
  // nothing sent meanwhile is missed; what is sent meanwhile goes out after the welcome.
  s.hub().JoinReplacing(peer);
  // A session that ended while the connection opened takes it with it.
  if (!peer->session.empty() && !s.accounts().SessionLive(peer->account, peer->session)) {
    peer->Close(4000, "signed out");
    return;
  }
  nlohmann::json welcome = {{"type", "welcome"}, {"links", LinkList(s, peer->account)}};
  // Notes addressed to this device that wait to be read.
  nlohmann::json names = nlohmann::json::array();
  for (const std::string& name : s.notes().Pending(peer->account, peer->device)) names.push_back(name);
  welcome["pending"] = names;
  nlohmann::json e2e = s.Record(peer->account, "e2e");
  welcome["e2e"] = e2e.is_object() && JF::Flag(e2e, "on");
  if (e2e.is_object() && JF::Flag(e2e, "on")) welcome["keyCheck"] = JF::Text(e2e, "keyCheck");
  nlohmann::json deletion = s.Record(peer->account, "deletion");
  if (deletion.is_object()) welcome["deletion"] = deletion;
  PlayWelcome(s, peer->account, welcome);
  nlohmann::json look = s.Record(peer->account, "look");
  if (look.is_object()) welcome["look"] = look;
  peer->Welcome(welcome.dump());
}

namespace {

// The configured weather reading as the hub's `wx` message, or null when none is configured,
// the file does not read or it names no condition the program knows. Read at each ask, so the
// operator's job may replace the file at any time.
nlohmann::json WeatherReading(const Config& config) {
  if (config.weatherFile.empty()) return nullptr;
  std::string text;
  if (auto read = Sys::ReadWholeFile(config.weatherFile); read && read->size() <= 4096) text = *read;
  nlohmann::json r = ParseLimited(text);
  static const std::set<std::string> conditions = {"clear", "partly", "cloudy", "rain", "sleet", "snow", "storm", "fog"};
  if (!r.is_object() || !conditions.count(JF::Text(r, "condition"))) {
    Log::Warn("the weather file " + config.weatherFile + " holds no reading");
    return nullptr;
  }
  auto level = [&](const char* key) {
    auto it = r.find(key);
    const double v = it != r.end() && it->is_number() ? it->get<double>() : 0.0;
    return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0;
  };
  // At most 64 bytes of the label.
  const std::string label = CutText(JF::Text(r, "label"), 64);
  nlohmann::json wx = {{"type", "wx"}, {"condition", JF::Text(r, "condition")}, {"levelA", level("levelA")}, {"levelB", level("levelB")},
                       {"label", label}};
  if (const int64_t at = JF::Int64(r, "at", 0); at > 0) wx["at"] = at;
  return wx;
}

// A PC's look for the account: a design and a colour mode with the time of the change. The
// newest is kept for the welcome of devices that connect later and goes to the account's other
// devices now; an older one (two PCs changed at once) changes nothing.
void LookSaid(Service& s, HubPeer& peer, const nlohmann::json& msg) {
  const auto it = msg.find("look");
  if (it == msg.end() || !it->is_object()) return;
  const std::string design = JF::Text(*it, "design"), mode = JF::Text(*it, "mode");
  const int64_t at = JF::Int64(*it, "at", 0);
  if (design.empty() || design.size() > 64 || mode.empty() || mode.size() > 16 || at <= 0) return;
  const nlohmann::json look = {{"design", design}, {"mode", mode}, {"at", at}, {"device", peer.device}};
  // Written only over the look it was compared with: a newer one kept since is compared anew.
  for (;;) {
    const std::optional<std::string> was = s.records().Get(peer.account, "look");
    const nlohmann::json stored = was ? ParseLimited(*was) : nlohmann::json();
    if (stored.is_object() && JF::Int64(stored, "at", 0) >= at) return;
    if (s.records().Swap(peer.account, "look", was, look.dump(), s.Now())) break;
  }
  s.hub().ToAccount(peer.account, {{"type", "look"}, {"from", peer.device}, {"look", look}}, peer.device);
}

}  // namespace

void HubSaid(Service& s, HubPeer& peer, const std::string& text) {
  nlohmann::json msg = ParseLimited(text);
  if (!msg.is_object()) return;
  const std::string type = JF::Text(msg, "type");
  if (type == "ping") {
    peer.Send(R"({"type":"pong"})");
  } else if (type == "pc-going-away") {
    s.hub().ToAccount(peer.account, {{"type", "device-status"}, {"from", peer.device}, {"approved", true}, {"status", "away"}}, peer.device);
  } else if (type == "look") {
    LookSaid(s, peer, msg);
  } else if (PlaySaid(s, peer, type, msg)) {
    // A play kind, answered there.
  } else if (type == "wx-ask") {
    // Without a configured reading the ask goes unanswered, as the program expects then.
    if (nlohmann::json wx = WeatherReading(s.config()); !wx.is_null()) peer.Send(wx.dump());
  }
}

void HubLeft(Service& s, const std::shared_ptr<HubPeer>& peer) { s.hub().Leave(peer); }

}  // namespace Pylonar::CloudService
