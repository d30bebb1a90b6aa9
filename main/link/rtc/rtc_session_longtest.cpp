// A long session with headless Chromium on loopback: the browser checks every few seconds that
// the selected pair still answers (and gives up after 30 s without an answer), so a session of
// minutes stays up only while our side answers every one of those checks. Labelled `long`:
// the suite's test command leaves it out; run it with `ctest --test-dir build/ci -L long`.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "main/link/rtc/rtc_fixture.h"
#include "main/link/rtc_peer.h"
#include "testsupport/helpers.h"
#include "testsupport/loopback_http.h"
#include "testsupport/test_env.h"

namespace Pylonar::Link {
namespace {

using Tests::LoopbackHttp;

// Offers a reliable channel, takes our answer and sends one byte every ten seconds for the
// session's length; reports how many came back, the ICE states it went through and the
// selected pair's check counts.
std::string SessionPage(int seconds) {
  return "const seconds = " + std::to_string(seconds) + ";\n" + R"(
(async () => {
  try {
    const pc = new RTCPeerConnection({iceServers: []});
    const states = [];
    pc.oniceconnectionstatechange = () => states.push(pc.iceConnectionState);
    const ch = pc.createDataChannel('browser-main');
    ch.binaryType = 'arraybuffer';
    let echoes = 0, closed = false;
    ch.onclose = () => { closed = true; };
    ch.onmessage = () => { echoes++; };
    await pc.setLocalDescription(await pc.createOffer());
    await gathered(pc);
    const answer = await (await post('/offer', pc.localDescription.sdp)).text();
    await pc.setRemoteDescription({type: 'answer', sdp: answer});
    await new Promise((r, j) => { if (ch.readyState === 'open') r(); ch.onopen = r; setTimeout(() => j('no open'), 15000); });
    const t0 = Date.now();
    let sent = 0;
    while (!closed && Date.now() - t0 < seconds * 1000) {
      ch.send(new Uint8Array([sent & 255]));
      sent++;
      await new Promise(r => setTimeout(r, 10000));
    }
    const t1 = Date.now();
    while (!closed && echoes < sent && Date.now() - t1 < 5000) await new Promise(r => setTimeout(r, 50));
    let pair = null;
    (await pc.getStats()).forEach(s => { if (s.type === 'candidate-pair' && s.nominated && s.state === 'succeeded') pair = s; });
    await post('/result', JSON.stringify({sent, echoes, closed, states, state: pc.iceConnectionState,
      elapsed: (Date.now() - t0) / 1000,
      responsesReceived: pair ? pair.responsesReceived : -1, requestsReceived: pair ? pair.requestsReceived : -1}));
  } catch (e) {
    await post('/result', JSON.stringify({error: String(e)}));
  }
})();
)";
}

TEST(RtcLongSession, ChromiumKeepsAThreeMinuteSessionUpBecauseEveryConsentCheckIsAnswered) {
  PYLONAR_REQUIRE_TOOL("chromium");
  RtcTest::UseLoopbackOnly();
  // PYLONAR_RTC_SESSION_SECONDS shortens the session for a look by hand.
  const char* override = std::getenv("PYLONAR_RTC_SESSION_SECONDS");
  const int seconds = override ? std::max(40, std::atoi(override)) : 180;
  auto peer = RtcPeer::Create({}, true);
  std::promise<std::string> result;
  std::atomic<bool> resultSet{false};
  std::future<void> served;
  LoopbackHttp http({
      {"/", {"text/html", [&](const std::string&) { return Tests::ScriptPage(SessionPage(seconds)); }}},
      {"/offer", {"application/sdp", [&](const std::string& offer) {
         std::string answer = peer->Answer(offer);
         served = std::async(std::launch::async, [&] {
           if (auto pipe = peer->AwaitPipe(Tests::Scaled(20000))) {
             std::weak_ptr<RtcPeer::MessagePipe> weak = pipe;
             pipe->SetHandler([weak](std::vector<uint8_t> m) {
               if (auto p = weak.lock()) p->Send(m);
             });
           }
         });
         return answer;
       }}},
      {"/result", {"text/plain", [&](const std::string& body) {
         if (!resultSet.exchange(true)) result.set_value(body);
         return std::string("ok");
       }}},
  });
  Tests::ChildProcess browser(Tests::HeadlessChromium("chromium-long", "http://127.0.0.1:" + std::to_string(http.Port()) + "/"));
  ASSERT_TRUE(browser.Started());
  auto fut = result.get_future();
  ASSERT_EQ(fut.wait_for(Tests::ScaledLimit(std::chrono::seconds(seconds + 60))), std::future_status::ready)
      << browser.Log();
  auto r = nlohmann::json::parse(fut.get());
  ASSERT_FALSE(r.contains("error")) << r.dump();
  EXPECT_FALSE(r["closed"].get<bool>()) << r.dump();
  EXPECT_GE(r["elapsed"].get<double>(), seconds) << r.dump();
  EXPECT_EQ(r["echoes"], r["sent"]) << r.dump();
  for (const auto& s : r["states"]) EXPECT_TRUE(s == "checking" || s == "connected" || s == "completed") << r.dump();
  EXPECT_TRUE(r["state"] == "connected" || r["state"] == "completed") << r.dump();
  // The browser checks the pair every five seconds or so once it is up: far more answers than
  // the handful the first checks take.
  EXPECT_GE(r["responsesReceived"].get<int>(), seconds / 10) << r.dump();
  if (served.valid()) served.get();
  browser.Stop();
  peer->Dispose();
}

}  // namespace
}  // namespace Pylonar::Link
