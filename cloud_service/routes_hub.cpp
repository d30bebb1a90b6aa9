#include "cloud_service/hub_talk.h"
#include "cloud_service/service.h"
#include "main/base/json_fields.h"

namespace Pylonar::CloudService {

namespace JF = Base::JsonFields;

nlohmann::json LinkList(Service& s, const std::string& account);  // routes_account.cpp

void HubJoined(Service& s, const std::shared_ptr<HubPeer>& peer) {
  s.hub().Join(peer);
  nlohmann::json welcome = {{"type", "welcome"}, {"links", LinkList(s, peer->account)}};
  // Notes addressed to this device that wait to be read.
  Rows pending = s.store().Query("SELECT name FROM notes WHERE account_id = ? AND owner = ?", {peer->account, peer->device});
  nlohmann::json names = nlohmann::json::array();
  for (const Row& r : pending) names.push_back(r.Text(0));
  welcome["pending"] = names;
  nlohmann::json e2e = s.Record(peer->account, "e2e");
  welcome["e2e"] = e2e.is_object() && JF::Flag(e2e, "on");
  if (e2e.is_object() && JF::Flag(e2e, "on")) welcome["keyCheck"] = JF::Text(e2e, "keyCheck");
  nlohmann::json deletion = s.Record(peer->account, "deletion");
  if (deletion.is_object()) welcome["deletion"] = deletion;
  peer->Send(welcome.dump());
}

void HubSaid(Service& s, HubPeer& peer, const std::string& text) {
  nlohmann::json msg = ParseLimited(text);
  if (!msg.is_object()) return;
  const std::string type = JF::Text(msg, "type");
  if (type == "ping") {
    peer.Send(R"({"type":"pong"})");
  } else if (type == "pc-going-away") {
    s.hub().ToAccount(peer.account, {{"type", "device-status"}, {"from", peer.device}, {"approved", true}, {"status", "away"}}, peer.device);
  }
  // Weather readings need a weather source, which this service does not have: a request
  // for one goes unanswered, as the program expects when none is configured.
}

void HubLeft(Service& s, const std::shared_ptr<HubPeer>& peer) { s.hub().Leave(peer); }

}  // namespace Pylonar::CloudService
