// A real browser as the far end of a web remote session: headless Chromium on a local page
// offers, the session answers through a recording stand-in of the account's mailbox, and the
// page says hello, asks for the clipboard, sends a file and says bye.
#include <fstream>
#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "main/base/prefs.h"
#include "main/link/rtc/rtc_fixture.h"
#include "main/webremote/web_remote.h"
#include "testsupport/helpers.h"
#include "testsupport/loopback_http.h"

namespace Pylonar::Web {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

class MailboxCloud final : public WebCloud {
 public:
  std::mutex mu;
  std::promise<std::string> answer;
  std::vector<std::string> ended;
  Check WebCheck(const std::string&, const std::string&) override {
    return Check{true, false, false, WebRemote::DesktopMode, "Chromium"};
  }
  Json RelayIceWeb(const std::string&) override { return Json::object(); }
  void WebEnd(const std::string&, const std::string& reason) override {
    std::lock_guard lock(mu);
    ended.push_back(reason);
  }
  void PutNote(const std::string&, const Json& note) override {
    answer.set_value(note.value(WebRemote::AnswerKey, ""));
  }
};

const char* Page = R"(
const enc = new TextEncoder(), dec = new TextDecoder();
(async () => {
  const seen = {types: []};
  try {
    const pc = new RTCPeerConnection({iceServers: []});
    const ch = pc.createDataChannel('browser');
    ch.binaryType = 'arraybuffer';
    const waiters = [];
    ch.onmessage = e => {
      const a = new Uint8Array(e.data);
      if (a[0] !== 2) return;
      const m = JSON.parse(dec.decode(a.subarray(1)));
      seen.types.push(m.type);
      if (m.type === 'clipboard') seen.clipboard = m.value;
      if (m.type === 'file-saved') seen.saved = m.name;
      waiters.forEach(w => w(m));
    };
    const next = type => new Promise((r, j) => {
      waiters.push(m => { if (m.type === type) r(m); });
      setTimeout(() => j('no ' + type), 15000);
    });
    const send = m => ch.send(enc.encode(JSON.stringify(m)));
    await pc.setLocalDescription(await pc.createOffer());
    await gathered(pc);
    const answer = await (await post('/offer', pc.localDescription.sdp)).text();
    await pc.setRemoteDescription({type: 'answer', sdp: answer});
    await new Promise((r, j) => { if (ch.readyState === 'open') r(); ch.onopen = r; setTimeout(() => j('no open'), 15000); });
    send({type: 'hello', mode: 'pc'});
    const clip = next('clipboard');
    send({type: 'clipboard-request'});
    await clip;
    const data = enc.encode('hello world');
    const saved = next('file-saved');
    send({type: 'file-offer', id: 7, name: '..\\..\\evil name?.txt', size: data.length});
    const frame = new Uint8Array(5 + data.length);
    frame.set([4, 0, 0, 0, 7]);
    frame.set(data, 5);
    ch.send(frame);
    send({type: 'file-end', id: 7});
    await saved;
    const bye = next('bye');
    send({type: 'bye', reason: 'done'});
    seen.bye = (await bye).reason;
  } catch (e) {
    seen.error = String(e);
  }
  await post('/result', JSON.stringify(seen));
})();
)";

TEST(WebRemoteBrowser, ChromiumSessionSaysHelloSharesTheClipboardSendsAFileAndSaysBye) {
  PYLONAR_REQUIRE_TOOL("chromium");
  Link::RtcTest::UseLoopbackOnly();
  Base::Prefs::SetBool(WebRemote::DesktopSetting, true);
  const fs::path downloads = Tests::TestRoot() / "downloads";
  Base::Prefs::SetDownloadFolder(downloads.string());
  auto cloud = std::make_shared<MailboxCloud>();
  WebRemote::Neighbours n;
  n.cloud = cloud;
  WebRemote web(std::move(n));

  std::future<void> offering;
  std::promise<std::string> result;
  std::atomic<bool> resultSet{false};
  Tests::LoopbackHttp http({
      {"/", {"text/html", [](const std::string&) { return Tests::ScriptPage(Page); }}},
      {"/offer",
       {"application/sdp",
        [&](const std::string& sdp) {
          Json offer{{WebRemote::OriginKey, "browser-origin"},
                     {WebRemote::SessionKey, "web-1"},
                     {WebRemote::SdpKey, sdp},
                     {WebRemote::NameKey, "page"}};
          offering = std::async(std::launch::async, [&web, offer] { web.Offer(offer, "note-1"); });
          auto f = cloud->answer.get_future();
          return f.wait_for(Tests::ScaledLimit(std::chrono::seconds(15))) == std::future_status::ready ? f.get()
                                                                                                       : std::string();
        }}},
      {"/result",
       {"text/plain",
        [&](const std::string& body) {
          if (!resultSet.exchange(true)) result.set_value(body);
          return std::string("ok");
        }}},
  });
  Tests::ChildProcess browser(
      Tests::HeadlessChromium("chromium-web-remote", "http://127.0.0.1:" + std::to_string(http.Port()) + "/"));
  ASSERT_TRUE(browser.Started());
  auto fut = result.get_future();
  ASSERT_EQ(fut.wait_for(Tests::ScaledLimit(std::chrono::seconds(60))), std::future_status::ready) << browser.Log();
  const Json seen = Json::parse(fut.get());
  browser.Stop();
  ASSERT_FALSE(seen.contains("error")) << seen.dump();
  EXPECT_EQ(seen["clipboard"], "");
  EXPECT_EQ(seen["saved"], "evil name_.txt");
  EXPECT_EQ(seen["bye"], WebRemote::Bye);
  std::ifstream saved(downloads / "evil name_.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}), "hello world");
  offering.get();
  ASSERT_TRUE(web.WaitCleanup(Tests::Scaled(5000)));
  EXPECT_EQ(web.Current(), nullptr);
  std::lock_guard lock(cloud->mu);
  EXPECT_EQ(cloud->ended, std::vector<std::string>{WebRemote::Bye});
}

}  // namespace
}  // namespace Pylonar::Web
