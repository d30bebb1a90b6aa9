// What a person sees of browser sessions, with recording bar, tray and toast hooks and the
// fake clock: the bar or the tray's tip at the start, a notice once per browser session, and
// at the end a closed bar, a bar that waits 20 s for a lost browser, or an end notice.
#include "main/webremote/session_bar.h"

#include <atomic>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "main/base/prefs.h"
#include "testsupport/fake_clock.h"

namespace Pylonar::Web {
namespace {

struct Person {
  std::mutex mu;
  std::vector<std::string> seen;
  std::atomic<bool> idle{true};

  void Add(const std::string& what) {
    std::lock_guard lock(mu);
    seen.push_back(what);
  }
  std::vector<std::string> Take() {
    std::lock_guard lock(mu);
    return std::exchange(seen, {});
  }
  std::shared_ptr<SessionBar> Bar() {
    WebRemoteUi ui;
    ui.showBar = [this](const std::string& name, bool quick) { Add("bar " + name + (quick ? " quick" : "")); };
    ui.barReconnecting = [this] { Add("reconnecting"); };
    ui.barStatus = [this](const std::string& name, const std::string& text) { Add("status " + name + ": " + text); };
    ui.closeBar = [this] { Add("close bar"); };
    ui.trayTip = [this](const std::string& tip) { Add("tip " + tip); };
    ui.toast = [this](const std::string& title, const std::string&) { Add("toast " + title); };
    ui.closeToast = [] {};
    return std::make_shared<SessionBar>(ui, [this] { return idle.load(); });
  }
};

SessionBar::Shown Desktop(const char* id, const char* origin = "browser") {
  SessionBar::Shown s;
  s.name = "Ann";
  s.sessionId = id;
  s.origin = origin;
  return s;
}

using Seen = std::vector<std::string>;

TEST(SessionBar, AStartShowsTheBarOrTheTipAndIsToldOncePerBrowserSession) {
  Person p;
  auto bar = p.Bar();
  bar->Started(Desktop("s1"));
  EXPECT_EQ(p.Take(), (Seen{"bar Ann", "toast 웹 원격이 연결되었습니다"}));
  // The same browser session coming back is not told again.
  bar->Started(Desktop("s1"));
  EXPECT_EQ(p.Take(), Seen{"bar Ann"});
  auto quick = Desktop("s2");
  quick.quick = true;
  bar->Started(quick);
  EXPECT_EQ(p.Take(), (Seen{"bar Ann quick", "toast 빠른 웹 원격이 연결되었습니다"}));
  auto gateway = Desktop("s3");
  gateway.gateway = true;
  bar->Started(gateway);
  EXPECT_EQ(p.Take(), (Seen{"close bar", "tip 웹 SSH 게이트웨이 사용 중: Ann", "toast 웹 SSH 게이트웨이가 연결되었습니다"}));
  bar->Started(Desktop("s4", WebRemote::ReservedOrigin));
  EXPECT_EQ(p.Take(), Seen{"bar Ann"});
  // With the toasts setting off the notice goes to the inbox alone.
  Base::Prefs::SetBool(WebRemote::ToastSetting, false);
  bar->Started(Desktop("s5"));
  EXPECT_EQ(p.Take(), Seen{"bar Ann"});
  bar->Status("Ann", "Sharing a tab");
  EXPECT_EQ(p.Take(), Seen{"status Ann: Sharing a tab"});
  Base::Prefs::SetBool(WebRemote::ToastSetting, true);
}

TEST(SessionBar, AnEndClosesTheBarOrWaitsForTheBrowserOrTellsWhy) {
  Base::Prefs::SetBool(WebRemote::ToastSetting, true);
  const std::string closed = "close bar", tip = "tip ", ended = "toast 웹 원격이 끝났습니다";
  struct Case {
    const char* what;
    SessionBar::Shown shown;
    std::string reason;
    Seen seen;
    bool waits;
  } cases[] = {
      {"ended here", Desktop("a"), WebRemote::EndedByHost, {closed, tip}, false},
      {"the browser's bye", Desktop("b"), WebRemote::Bye, {closed, tip}, false},
      {"ended by the account", Desktop("c"), WebRemote::EndedRemotely, {closed, tip, ended}, false},
      {"the relay's time over", Desktop("d"), WebRemote::RelayTimeOver, {closed, tip, ended}, false},
      {"a lost link", Desktop("e"), WebRemote::LinkLost, {"reconnecting"}, true},
      {"a reconnect", Desktop("f"), WebRemote::Reconnect, {"reconnecting"}, true},
      {"the reserved origin's lost link", Desktop("g", WebRemote::ReservedOrigin), WebRemote::LinkLost, {closed, tip}, false},
      {"the reserved origin ended remotely", Desktop("h", WebRemote::ReservedOrigin), WebRemote::EndedRemotely, {closed, tip}, false},
  };
  for (auto& c : cases) {
    Tests::ScopedFakeClock clock;
    Person p;
    auto bar = p.Bar();
    bar->Ended(c.shown, c.reason);
    EXPECT_EQ(p.Take(), c.seen) << c.what;
    EXPECT_EQ(bar->Pending(), c.waits ? c.shown.sessionId : "") << c.what;
    if (!c.waits) continue;
    // The bar waits 20 s for the same browser session, then goes.
    clock->Advance(WebRemote::ReconnectWaitMs - 1);
    EXPECT_EQ(bar->Pending(), c.shown.sessionId) << c.what;
    clock->Advance(1);
    EXPECT_EQ(bar->Pending(), "") << c.what;
    EXPECT_EQ(p.Take(), (Seen{closed, tip})) << c.what;
  }
  // A gateway session and a support or friend session keep no bar waiting.
  Tests::ScopedFakeClock clock;
  Person p;
  auto bar = p.Bar();
  auto gateway = Desktop("i");
  gateway.gateway = true;
  bar->Ended(gateway, WebRemote::LinkLost);
  EXPECT_EQ(p.Take(), (Seen{closed, tip}));
  auto own = Desktop("j");
  own.ownWindow = true;
  bar->Ended(own, WebRemote::LinkLost);
  EXPECT_EQ(p.Take(), Seen{closed});
  // A session that came in the meantime keeps the bar after the wait.
  bar->Ended(Desktop("k"), WebRemote::LinkLost);
  p.Take();
  p.idle = false;
  clock->Advance(WebRemote::ReconnectWaitMs);
  EXPECT_EQ(bar->Pending(), "k");
  EXPECT_TRUE(p.Take().empty());
  bar->Forget();
  EXPECT_EQ(bar->Pending(), "");
  EXPECT_TRUE(p.Take().empty());
}

}  // namespace
}  // namespace Pylonar::Web
