// The program's web remote wiring: its account calls against the cloud double with a
// signed-in account, and what the remote bar and the tray show of a browser session.
#include "main/app/program/webremote_wiring.h"
#include "main/app/program/webbar_wiring.h"
#include "main/app/program/play_together_wiring.h"

#include <csignal>
#include <mutex>
#include <thread>

#include <QAbstractButton>

#include <gtest/gtest.h>

#include "main/base/lang.h"
#include "main/cloud/account/cloud_double.h"
#include "main/cloud/link_up/account_service_test_support.h"
#include "main/cloud/link_up/browser_stand_in_test_support.h"
#include "main/cloud/link_up/cloud_link.h"
#include "main/base/platform_hooks.h"
#include "main/hosts/vault.h"
#include "main/kit/kit_test_app.h"
#include "main/serve/support/support_guard.h"
#include "main/ui/webbar/web_remote_bar.h"
#include "main/ui/tools/tools.h"
#include "main/webremote/gateway/web_gateway.h"
#include "testsupport/fake_clock.h"
#include "testsupport/events.h"
#include "testsupport/helpers.h"
#include "testsupport/qt_wait.h"

namespace Pylonar {
namespace {

using Json = nlohmann::json;
using Answer = Tests::CloudDouble::Answer;
using Request = Tests::CloudDouble::Request;

TEST(WebRemoteWiring, AccountCallsReachTheService) {
  std::signal(SIGPIPE, SIG_IGN);
  Tests::ScopedFakeClock clock;
  Tests::CloudDouble cloud;
  Tests::AccountService service;
  cloud.Configure("test-api-key", "pylonar-test");
  std::string why;
  if (!cloud.Start(&why)) GTEST_SKIP() << "no cloud double: " << why;
  std::filesystem::remove(Hosts::Vault::DataFolder() / Hosts::Vault::CloudStateFileName);
  service.Attach(cloud);
  cloud.On("GET", "/web/sessions/origin-1/web-1", [](const Request&) {
    return Answer{200, R"({"live":true,"control":true,"audio":false,"kind":"ssh","host":"Ann"})"};
  });
  cloud.On("POST", "/web/ended", [](const Request&) { return Answer{200, "{}"}; });
  cloud.OnPrefix("PUT", "/notes/", [](const Request&) { return Answer{200, "{}"}; });
  Hosts::Vault vault;
  Cloud::SyncNeighbours n;
  n.openBrowser = [&](const std::string& url) {
    std::thread([&service, url] { Tests::PostSignInResult(url, service.BrowserResult()); }).detach();
  };
  Cloud::CloudLink link(&vault, nullptr, nullptr, std::move(n));
  Tests::EventCount states;
  boost::signals2::scoped_connection watch = link.Acct().StateChanged.connect([&](const Cloud::AccountState&) { states.Add(); });
  link.SignIn();
  ASSERT_TRUE(
      states.WaitUntil([&] { return link.Acct().CurrentState().kind == Cloud::AccountState::Kind::Running; }, 20000));

  auto web = MakeProgramWebCloud(link);
  const auto check = web->WebCheck("origin-1", "web-1");
  EXPECT_TRUE(check.checked);
  EXPECT_TRUE(check.offerKind);
  EXPECT_FALSE(check.grant);
  EXPECT_EQ(check.mode, Web::WebRemote::GatewayMode);
  EXPECT_EQ(check.name, "Ann");
  // An unknown session is no checked one.
  EXPECT_FALSE(web->WebCheck("origin-1", "web-2").checked);

  web->PutNote("reply-1", Json{{Web::WebRemote::AnswerKey, "sdp"}});
  web->WebEnd("web-1", Web::WebRemote::EndedByHost);
  Json note, ended;
  for (const auto& r : cloud.Requests()) {
    if (r.method == "PUT" && r.path == "/notes/reply-1") note = Json::parse(r.body, nullptr, false);
    if (r.method == "POST" && r.path == "/web/ended") ended = Json::parse(r.body, nullptr, false);
  }
  ASSERT_TRUE(note.is_object()) << "no note stored";
  EXPECT_NE(note.dump().find("sdp"), std::string::npos);
  EXPECT_EQ(ended, (Json{{"session", "web-1"}, {"peer", Web::WebRemote::EndedByHost}}));

  // The gateway of gateway sessions reaches the program's saved hosts and their routes.
  Hosts::Host saved;
  saved.Name = "build box";
  saved.Protocol = Hosts::Protocol::SSH;
  saved.Address = "10.1.2.3";
  saved.Port = 2222;
  vault.Put(saved);
  Base::Platform::SetVault(&vault);
  auto account = std::make_shared<WebAccount>();
  account->Use(&link);
  Web::WebRemote::Neighbours sessions;
  AddWebGateway(sessions, account, nullptr, {});
  EXPECT_TRUE(sessions.gatewayJson && sessions.gatewayBinary && sessions.gatewayEnded);
  const auto uses = ProgramGateway(account, {})();
  ASSERT_TRUE(uses.hosts && uses.find && uses.put && uses.route && uses.deviceName && uses.screens);
  // Saved RDP and VNC hosts open as screens; other kinds have none.
  EXPECT_FALSE(uses.screens(Hosts::Protocol::RDP)->IsVnc());
  EXPECT_TRUE(uses.screens(Hosts::Protocol::VNC)->IsVnc());
  EXPECT_EQ(uses.screens(Hosts::Protocol::SSH), nullptr);
  ASSERT_EQ(uses.hosts().size(), 1u);
  EXPECT_EQ(uses.find(saved.Id)->Name, "build box");
  const auto route = uses.route(saved);
  EXPECT_EQ(route.Address, "10.1.2.3");
  EXPECT_EQ(route.Label, "10.1.2.3:2222");
  // Without an account the calls fail and the account's name of this PC is none.
  account->Use(nullptr);
  EXPECT_THROW(account->WebCheck("origin-1", "web-1"), std::runtime_error);
  EXPECT_EQ(uses.deviceName(), "");
  Base::Platform::SetVault(nullptr);
  link.SignOut(false, false);
}

struct RecordingTray final : UI::Tray {
  std::string tip = "(default)";
  std::vector<std::string> toasts;
  std::function<void()> action;
  int closed = 0;
  void SetTip(const std::string& text) override { tip = text; }
  std::function<void()> Toast(const std::string& title, const std::string&, const std::string&,
                              const std::string& actionLabel, std::function<void()> a) override {
    toasts.push_back(title + (actionLabel.empty() ? "" : " [" + actionLabel + "]"));
    if (a) action = std::move(a);
    return [this] { ++closed; };
  }
  void Hide() override {}
};

TEST(WebRemoteWiring, TheTrayCarriesTheBarAndItsHangUp) {
  auto tray = std::make_shared<RecordingTray>();
  std::shared_ptr<Web::WebRemote> web;
  auto ui = WebRemoteTrayUi([tray] { return tray; }, {}, [&web] { web->HangupFromBar(); });
  ui.showBar("Ann", false);
  EXPECT_NE(tray->tip.find("Ann"), std::string::npos);
  ASSERT_EQ(tray->toasts.size(), 1u);
  ASSERT_TRUE(tray->action);
  ui.toast("ended", "Ann");
  EXPECT_EQ(tray->closed, 1) << "a new toast closes the one before";
  // The bar's hang-up with no session left ends the bar: the usual tip comes back.
  Web::WebRemote::Neighbours n;
  n.ui = ui;
  web = std::make_shared<Web::WebRemote>(std::move(n));
  tray->action();
  EXPECT_EQ(tray->tip, "");
}

TEST(WebRemoteWiring, TheFloatingBarCarriesTheHangUpOfABrowserSession) {
  Tests::KitApp();
  auto tray = std::make_shared<RecordingTray>();
  UI::WebRemoteBar bar;
  auto ui = WebRemoteTrayUi([tray] { return tray; }, [&bar] { return &bar; }, [] {});
  ui.showBar("Ann", true);
  ASSERT_TRUE(bar.Window() && bar.Window()->isVisible());
  EXPECT_EQ(bar.CurrentKind(), UI::WebRemoteBar::Kind::Alternative);
  EXPECT_TRUE(tray->toasts.empty()) << "no toast with a second hang-up button";
  EXPECT_NE(tray->tip.find("Ann"), std::string::npos);
  ui.barReconnecting();
  EXPECT_TRUE(bar.LabelText().contains(QString::fromStdString(Base::Lang::Tr("브라우저가 다시 연결하기를 기다립니다"))));
  ui.closeBar();
  EXPECT_EQ(bar.Window(), nullptr);
  EXPECT_EQ(tray->tip, "");
}

// While a browser holds the console the bar says that the console guard runs, and stops saying
// so when the console is given back; the mark may come from any thread.
TEST(WebRemoteWiring, TheBarSaysWhileTheConsoleGuardRuns) {
  Tests::KitApp();
  auto tray = std::make_shared<RecordingTray>();
  UI::WebRemoteBar bar;
  auto ui = WebRemoteTrayUi([tray] { return tray; }, [&bar] { return &bar; }, [] {});
  ui.showBar("Ann", false);
  ASSERT_TRUE(bar.Window());
  const QString guarded = QString::fromStdString(Base::Lang::Tr(" (콘솔 보호 중)"));
  EXPECT_FALSE(bar.LabelText().contains(guarded));
  auto mark = ConsoleGuardMark([&bar] { return &bar; });
  std::thread([&] { mark(true); }).join();
  ASSERT_TRUE(Tests::PumpUntil([&] { return bar.LabelText().contains(guarded); }, 2000)) << bar.LabelText().toStdString();
  EXPECT_TRUE(bar.Window()->windowTitle().contains(guarded));
  mark(false);
  ASSERT_TRUE(Tests::PumpUntil([&] { return !bar.LabelText().contains(guarded); }, 2000));
  ui.closeBar();
}

// The players of a play-together session show on the bar, whose hang-up ends the session; the
// bar goes with the last player and leaves a bar of another kind alone.
TEST(WebRemoteWiring, ThePlayersOfAPlayTogetherSessionShowOnTheBar) {
  Tests::KitApp();
  UI::WebRemoteBar bar;
  int ends = 0;
  ShowPlayers(&bar, {"Jun"}, [&] { ++ends; });
  ASSERT_TRUE(bar.Window());
  EXPECT_EQ(bar.CurrentKind(), UI::WebRemoteBar::Kind::Play);
  EXPECT_TRUE(bar.LabelText().contains("Jun"));
  ShowPlayers(&bar, {"Jun", "Mina"}, [&] { ++ends; });
  EXPECT_TRUE(bar.LabelText().contains("Mina")) << bar.LabelText().toStdString();
  bar.ButtonNamed(UI::WebRemoteBar::EndName)->click();
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(bar.Window(), nullptr);
  ShowPlayers(&bar, {"Jun"}, [&] { ++ends; });
  ShowPlayers(&bar, {}, {});
  EXPECT_EQ(bar.Window(), nullptr);
  bar.Show("Ann", [] {}, false, false, false);
  ShowPlayers(&bar, {}, {});
  EXPECT_NE(bar.Window(), nullptr) << "a browser session's bar stays";
  bar.Hide();
  EXPECT_EQ(ends, 1);
}

// The support mode's room serves through the session bars while they live; once they are gone
// it has no serving and waits for no teardown.
TEST(WebRemoteWiring, ASupportRoomServesOnlyWhileTheSessionBarsLive) {
  Tests::KitApp();
  auto web = std::make_shared<Web::WebRemote>(Web::WebRemote::Neighbours{});
  auto guard = std::make_shared<Companion::SupportGuard>();
  auto bars = MakeSessionBars(true, guard);
  Companion::SupportServing::Neighbours room;
  ServeSupportOn(room, *bars, web, guard);
  EXPECT_EQ(room.guard, guard) << "the room's decisions read the sessions' guard";
  ASSERT_TRUE(room.serve && room.lastTeardown);
  const auto torn = room.lastTeardown();
  ASSERT_TRUE(torn.valid());
  EXPECT_EQ(torn.wait_for(Tests::ScaledLimit(std::chrono::seconds(5))), std::future_status::ready)
      << "no session to wait for";
  // A request without a WebRTC channel is refused by the serving itself.
  EXPECT_THROW(room.serve(Companion::SupportServing::Request{}), std::runtime_error);
  bars.reset();
  try {
    room.serve(Companion::SupportServing::Request{});
    ADD_FAILURE() << "a room served after the bars went";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "no support serving");
  }
  EXPECT_FALSE(room.lastTeardown().valid());
}

}  // namespace
}  // namespace Pylonar
