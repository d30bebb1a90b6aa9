// The PC of the page tests: this process's web remote as a device of the account, calling the
// service with its own device's headers, and reading its mailbox as the program does when the
// hub says a note waits.
#pragma once

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloud_service/test_support.h"
#include "main/webremote/friends/friend_hosting.h"
#include "main/webremote/web_remote.h"
#include "tests/together/service_clouds_test_support.h"

namespace Pylonar::Tests {

// The PC's calls to the service as its device, the reply notes included.
class PagePcCloud final : public Web::WebCloud {
 public:
  using Json = nlohmann::json;
  using Calls = std::function<HttpResult(const std::string&, const std::string&, const Json&)>;
  explicit PagePcCloud(Calls call) : call_(std::move(call)) {}
  Check WebCheck(const std::string& origin, const std::string& session) override {
    const Json r = call_("GET", "/web/sessions/" + origin + "/" + session, nullptr).Json();
    if (!r.is_object()) return {};
    return Check{r.value("live", false), r.value("control", false), r.value("audio", false), r.value("kind", ""), r.value("host", "")};
  }
  Json RelayIceWeb(const std::string&) override { return call_("POST", "/relay/web", {{"bytes", 0}}).Json(); }
  void WebEnd(const std::string& session, const std::string& reason) override {
    call_("POST", "/web/ended", {{"session", session}, {"peer", reason}});
  }
  void PutNote(const std::string& key, const Json& note) override { call_("PUT", "/notes/" + key, {{"json", note.dump()}}); }

 private:
  Calls call_;
};

// The PC's play-together side on `web`, installed: its invites are made at the service as `pc`
// through `api` (the fixture's call with a body as text), the friends' pads are `pads` and their
// keys are `keys`.
inline std::shared_ptr<Web::FriendHosting> HostFriends(
    std::shared_ptr<Web::WebRemote> web,
    std::function<HttpResult(const std::string&, const std::string&, const std::string&, const std::map<std::string, std::string>&)> api,
    TestDevice pc, std::shared_ptr<Web::Game::PadBus> pads, const std::set<std::string>& keys) {
  Web::FriendHosting::Neighbours n;
  n.web = std::move(web);
  n.cloud = [api = std::move(api), pc = std::move(pc)] {
    return std::make_shared<ServiceInviteCloud>(
        [api](const std::string& m, const std::string& p, const nlohmann::json& b, const std::map<std::string, std::string>& h) {
          return api(m, p, b.is_null() ? std::string() : b.dump(), h);
        },
        pc);
  };
  n.post = [](std::function<void()> f) { f(); };
  n.pads = std::move(pads);
  auto hosting = std::make_shared<Web::FriendHosting>(n);
  hosting->Install();
  hosting->SetAllowedKeys(keys);
  return hosting;
}

// On the hub's word that a note waits, reads the notes addressed to the PC (`box`) and hands
// each browser offer without an answer to the web remote (through `take` when given, which
// calls the web remote's Offer where the PC's peer is to gather), as the program's mailbox does;
// until it is destroyed, which waits for the offers it handed on. When the service closes the
// hub because this PC's sign-in, device or account is gone (4001), the PC is signed out with
// `signsOut`: its web remote ends what it carries, as the program does once its account signed
// out. A closed hub ends the reading.
class PagePcMailbox {
 public:
  using Take = std::function<void(const nlohmann::json& note, const std::string& key)>;
  PagePcMailbox(std::unique_ptr<HubClient> hub, std::function<nlohmann::json()> box, std::shared_ptr<Web::WebRemote> web, Take take = {},
                bool signsOut = true)
      : hub_(std::move(hub)),
        box_(std::move(box)),
        web_(std::move(web)),
        take_(take ? std::move(take) : Take([web = web_](const nlohmann::json& note, const std::string& key) { web->Offer(note, key); })),
        signsOut_(signsOut),
        thread_([this] { Read(); }) {}
  // The close code the service closed the hub with; 0 while it is open.
  int ClosedWith() const { return closedWith_.load(); }
  ~PagePcMailbox() {
    stop_ = true;
    thread_.join();
    for (auto& f : offers_) f.wait();
  }
  PagePcMailbox(const PagePcMailbox&) = delete;
  PagePcMailbox& operator=(const PagePcMailbox&) = delete;

 private:
  void Read() {
    std::set<std::string> taken;
    while (!stop_) {
      if (!hub_->Next("msg", 300)) {
        const int code = hub_->Closed(0);
        if (code == -1) continue;
        if (code == 4001 && signsOut_) web_->EndForSignOut();
        closedWith_ = code;
        return;
      }
      const nlohmann::json box = box_();
      if (!box.is_array()) continue;
      for (const nlohmann::json& outer : box) {
        const nlohmann::json note = nlohmann::json::parse(outer.value("json", ""), nullptr, false);
        const std::string key = outer.value("id", "");
        if (!note.is_object() || note.value("kind", "") != "web-offer" || note.contains("answer") || !taken.insert(key).second) continue;
        offers_.push_back(std::async(std::launch::async, [take = take_, note, key] { take(note, key); }));
      }
    }
  }

  std::unique_ptr<HubClient> hub_;
  std::function<nlohmann::json()> box_;
  std::shared_ptr<Web::WebRemote> web_;
  Take take_;
  bool signsOut_;
  std::atomic<bool> stop_{false};
  std::atomic<int> closedWith_{0};
  std::vector<std::future<void>> offers_;
  std::thread thread_;
};

}  // namespace Pylonar::Tests
