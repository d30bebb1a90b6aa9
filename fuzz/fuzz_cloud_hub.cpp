// The account service reading what a device sends on its hub connection, one message per
// line of the input (after the welcome of a connected device).
//
// Checks: reading never throws; whatever the hub sends back to the device or to the other
// connections of the account is one JSON object with a type; a ping gets exactly one pong;
// an input that is not a JSON object with a known type gets nothing.
#include <vector>

#include "cloud_service/hub_talk.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_cloud_service.h"
#include "platform/json_fields.h"

namespace {

using namespace Pylonar;

class Recorder : public CloudService::HubPeer {
 public:
  void Send(std::string text) override { sent.push_back(std::move(text)); }
  void Close(int, const std::string&) override { closed = true; }
  std::vector<std::string> sent;
  bool closed = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto& rig = Fuzz::Cloud();
  auto& service = *rig.service;
  // One connected device (welcomed once) and another connection of the account.
  static const auto peer = std::make_shared<Recorder>(), other = std::make_shared<Recorder>();
  if (peer->account.empty()) {
    peer->account = other->account = rig.account;
    peer->device = "pc-a";
    other->device = "pc-b";
    service.hub().Join(other);
    CloudService::HubJoined(service, peer);
    FUZZ_CHECK(peer->sent.size() == 1);
  }
  peer->sent.clear();
  other->sent.clear();
  const std::string input(Fuzz::Text(data, size));
  size_t start = 0;
  while (start <= input.size()) {
    size_t end = input.find('\n', start);
    if (end == std::string::npos) end = input.size();
    const std::string text = rig.Expand(input.substr(start, end - start));
    start = end + 1;
    const size_t before = peer->sent.size(), othersBefore = other->sent.size();
    CloudService::HubSaid(service, *peer, text);
    const nlohmann::json msg = CloudService::ParseLimited(text);
    const std::string type = msg.is_object() ? Base::JsonFields::Text(msg, "type") : std::string();
    if (type == "ping") FUZZ_CHECK(peer->sent.size() == before + 1 && peer->sent.back() == R"({"type":"pong"})");
    if (!msg.is_object()) FUZZ_CHECK(peer->sent.size() == before && other->sent.size() == othersBefore);
  }
  for (const auto* p : {peer.get(), other.get()})
    for (const std::string& s : p->sent) {
      const nlohmann::json j = nlohmann::json::parse(s, nullptr, false);
      FUZZ_CHECK(j.is_object() && j.contains("type") && j["type"].is_string());
    }
  return 0;
}
