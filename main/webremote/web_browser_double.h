// Test double of the browser side of web remote sessions: a recording account, our own WebRTC
// peer as the browser on loopback (keeping the JSON and video chunks the PC sends), and a
// fixture that runs the offer handshake.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "main/base/prefs.h"
#include "main/link/rtc/rtc_fixture.h"
#include "main/webremote/web_remote.h"
#include "testsupport/events.h"
#include "testsupport/helpers.h"

namespace Pylonar::Web::BrowserTests {

using Json = nlohmann::json;
using Base::Prefs;
using ::Pylonar::Tests::WaitUntil;

// Raises `called` after each call it records.
class RecordingCloud final : public WebCloud {
 public:
  std::mutex mu;
  Tests::EventCount called;
  Check check{true, false, false, WebRemote::DesktopMode, "Checked Name"};
  Json relay = Json::object();
  std::vector<std::pair<std::string, Json>> notes;
  std::vector<std::pair<std::string, std::string>> ended;
  int checks = 0, relays = 0;
  std::function<void(const Json&)> onAnswer;

  Check WebCheck(const std::string&, const std::string&) override {
    std::lock_guard lock(mu);
    ++checks;
    return check;
  }
  Json RelayIceWeb(const std::string&) override {
    std::lock_guard lock(mu);
    ++relays;
    return relay;
  }
  void WebEnd(const std::string& session, const std::string& reason) override {
    {
      std::lock_guard lock(mu);
      ended.emplace_back(session, reason);
    }
    called.Add();
  }
  void PutNote(const std::string& key, const Json& note) override {
    std::function<void(const Json&)> answer;
    {
      std::lock_guard lock(mu);
      notes.emplace_back(key, note);
      answer = onAnswer;
    }
    called.Add();
    if (answer && !note.value(WebRemote::AnswerKey, "").empty()) answer(note);
  }
  size_t Ended() {
    std::lock_guard lock(mu);
    return ended.size();
  }
};

// The browser: offers, opens the channel and keeps what the PC sends. It raises `heard` once
// its channel is open and after each message or chunk it keeps.
struct Browser {
  Tests::EventCount heard;
  std::shared_ptr<Link::RtcPeer> peer = Link::RtcPeer::Create({}, true);
  Link::RtcPeer::PipePtr pipe;
  std::mutex mu;
  std::vector<Json> got;
  std::vector<std::vector<uint8_t>> chunks;  // video chunks, whole
  std::vector<std::string> order;             // "chunk" or a message's type, as they came
  std::string offer = peer->Offer();

  ~Browser() { peer->Dispose(); }
  void Answered(const Json& note) {
    peer->SetRemote(note[WebRemote::AnswerKey].get<std::string>());
    auto p = peer->AwaitPipe(15000);
    if (!p) return;
    p->SetHandler([this](std::vector<uint8_t> m) {
      if (Keep(std::move(m))) heard.Add();
    });
    pipe = p;
    heard.Add();
  }
  bool Keep(std::vector<uint8_t> m) {
    if (m.empty()) return false;
    std::lock_guard lock(mu);
    if (m[0] == 0x01) {
      order.push_back("chunk");
      chunks.push_back(std::move(m));
      return true;
    }
    if (m[0] != 0x02) return false;
    Json j = Json::parse(m.begin() + 1, m.end(), nullptr, false);
    order.push_back(j.is_object() ? j.value("type", "") : "");
    got.push_back(std::move(j));
    return true;
  }
  void Send(const Json& j) {
    const std::string t = j.dump();
    pipe->Send(reinterpret_cast<const uint8_t*>(t.data()), t.size());
  }
  size_t Count(const std::string& type) {
    std::lock_guard lock(mu);
    size_t n = 0;
    for (const auto& m : got)
      if (m.value("type", "") == type) ++n;
    return n;
  }
  size_t Chunks() {
    std::lock_guard lock(mu);
    return chunks.size();
  }
  Json Last(const std::string& type) {
    std::lock_guard lock(mu);
    for (auto it = got.rbegin(); it != got.rend(); ++it)
      if (it->value("type", "") == type) return *it;
    return {};
  }
};

inline Json OfferOf(const Browser& b, const std::string& session, bool quick = false, const std::string& mode = "") {
  Json o{{WebRemote::OriginKey, "origin-1234567"},
         {WebRemote::SessionKey, session},
         {WebRemote::SdpKey, b.offer},
         {WebRemote::NameKey, "Offered Name"}};
  if (quick) o[WebRemote::QuickKey] = true;
  if (!mode.empty()) o[WebRemote::ModeKey] = mode;
  return o;
}

class BrowserSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Link::RtcTest::UseLoopbackOnly();
    Prefs::SetBool(WebRemote::DesktopSetting, true);
    Start(Neighbours());
  }
  void TearDown() override {
    web_->Quit();
    EXPECT_TRUE(web_->WaitCleanup(20000));
  }
  // The recording account and screen; a test adds parts of its own and starts with them.
  WebRemote::Neighbours Neighbours() {
    // A session keeps these past the test (a replaced session may hang up later on a link
    // thread): they hold the record, not the test.
    WebRemoteUi ui;
    ui.showBar = [seen = seen_](const std::string& name, bool) { seen->Add("bar " + name); };
    ui.barReconnecting = [seen = seen_] { seen->Add("reconnecting"); };
    ui.barStatus = [seen = seen_](const std::string& name, const std::string& text) {
      seen->Add("status " + name + ": " + text);
    };
    ui.closeBar = [seen = seen_] { seen->Add("close bar"); };
    ui.toast = [seen = seen_](const std::string& title, const std::string&) { seen->Add("toast " + title); };
    WebRemote::Neighbours n;
    n.cloud = cloud_;
    n.ui = std::move(ui);
    return n;
  }
  // A fresh service over `n` in place of the test's first one.
  void Start(WebRemote::Neighbours n) {
    web_.reset();
    web_ = std::make_unique<WebRemote>(std::move(n));
  }
  void Ui(const std::string& what) { seen_->Add(what); }
  std::vector<std::string> UiSeen() { return seen_->All(); }
  // Runs the offer handshake with the browser as the far end; the session is current after.
  std::shared_ptr<WebRemote::Session> Connect(Browser& b, const Json& offer) {
    {
      std::lock_guard lock(cloud_->mu);
      cloud_->onAnswer = [&b](const Json& note) { std::thread([&b, note] { b.Answered(note); }).detach(); };
    }
    web_->Offer(offer, "note-" + offer.value(WebRemote::SessionKey, ""));
    EXPECT_TRUE(b.heard.WaitUntil([&] { return b.pipe != nullptr; }, 15000));
    return web_->Current();
  }

  std::shared_ptr<RecordingCloud> cloud_ = std::make_shared<RecordingCloud>();
  // What the session showed, raising `shown` at each.
  struct Seen {
    std::mutex mu;
    std::vector<std::string> items;
    Tests::EventCount shown;
    void Add(const std::string& what) {
      {
        std::lock_guard lock(mu);
        items.push_back(what);
      }
      shown.Add();
    }
    std::vector<std::string> All() {
      std::lock_guard lock(mu);
      return items;
    }
  };
  std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
  std::unique_ptr<WebRemote> web_;
};

}  // namespace Pylonar::Web::BrowserTests
