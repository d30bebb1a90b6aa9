// Three browsers on one session of the PC, through the service's own pages: the owner on the
// desk (My PCs, Open, game mode, the friend invited from the desk and sent away from it) and two
// friends on join pages, the first with the link the desk shows, the second with the code of an
// invite this PC's play-together window made; and one friend alone, invited from that window
// with nobody on the desk. The PC is this process: its web remote with the
// desk over a private X screen (the media library captures it, XTest injects the input), the
// play-together hosting, and a window of the test's own over that screen that shows a picture
// with detail and records the keys that arrive. And the pages' brand mark, served by the
// service itself.
#include <fstream>
#include <map>
#include <sstream>

#include "cloud_service/test_support.h"
#include "main/base/prefs.h"
#include "main/cloud/account/endpoints.h"
#include "main/webremote/friends/friend_hosting.h"
#include "main/webremote/friends/friend_roster.h"
#include "main/webremote/game/game_mode.h"
#include "main/webremote/web_remote.h"
#include "tests/together/pages/page_desk_fixture.h"
#include "testsupport/helpers.h"
#include "testsupport/loopback_http.h"

namespace Pylonar::Tests {
namespace {

using nlohmann::json;
using FI = Web::FriendInvite;
constexpr const char* Email = "play@example.test";
constexpr const char* Password = "correct horse battery";

class CloudPlayPages : public PageDeskFixture {
 protected:
  void SetUp() override {
#ifndef PYLONAR_STREAM_LIBRARY
    GTEST_SKIP() << "the media library is not built";
#else
    PYLONAR_REQUIRE_TOOL("chromium");
    PYLONAR_REQUIRE_TOOL("node");
    std::string why;
    if (!StartScreen(&why)) GTEST_SKIP() << why;
    CloudFixture::SetUp();
    ASSERT_NO_FATAL_FAILURE(ShowBoard());
    AddPc(Email, Password, "pc-play");
    // The service the PC is signed in to.
    Base::Prefs::SetString(Cloud::Endpoints::ApiBaseSetting, PageUrl(""));
    Base::Prefs::SetBool(Web::WebRemote::DesktopSetting, true);
    Base::Prefs::SetBool(Web::Game::GameMode::Setting, true);
    StartPc("Study PC", true);
    // The play-together side readies every desktop session of the account's own browser for
    // the friends it invites.
    HostFriendsWith({"KeyW"});
    StartMailbox(true);
#endif
  }
  void TearDown() override {
    StopPc();
    Base::Prefs::SetBool(Web::Game::GameMode::Setting, false);
    CloudFixture::TearDown();
  }

  // The PC's own invite that `make` starts with the test's hearing of its reports: its code and
  // the link the play-together window shows and puts in its QR code, once it is ready.
  std::string Invited(const std::function<void(std::function<void(const json&)>)>& make) {
    make(Heard());
    const auto ready = InviteSaid(FI::Ready);
    const std::string code = ready ? ready->value(FI::JoinCodeKey, "") : "";
    return json{{"code", code}, {"link", FI::JoinLink(code)}}.dump();
  }

  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const auto& row : hosting_->Rows()) names.push_back(row.name);
    return names;
  }

  // What a browser asks of the PC's side past the desk's own steps: the pad a button reached;
  // the PC's own invite; the session the friend's page opened, and its end; the account
  // removed; the players the PC counts.
  LoopbackHttp::Handler Step(const std::string& step) {
    return [this, step](const std::string& body) -> std::string {
      const json ask = json::parse(body, nullptr, false);
      if (auto answer = DeskStep(step, ask)) return *answer;
      if (step == "pad") {
        // The pad set (one per friend) whose latest state has the button down, or up again.
        const int button = ask.value("button", 0), only = ask.value("set", -1);
        const bool down = ask.value("down", true);
        int set = -1;
        pads_->applied.WaitUntil(
            [&] {
              std::lock_guard lock(pads_->mu);
              for (size_t i = 0; i < pads_->made.size(); ++i) {
                if (only >= 0 && static_cast<int>(i) != only) continue;
                std::lock_guard hold(pads_->made[i]->mu);
                const auto& states = pads_->made[i]->applied;
                if (!states.empty() && ((states.back().value("buttons", 0) & button) != 0) == down) {
                  set = static_cast<int>(i);
                  return true;
                }
              }
              return false;
            },
            WaitLimitMs);
        return json{{"set", set}}.dump();
      }
      if (step == "invite") return Invited([this](auto heard) { hosting_->NewInvite(std::move(heard)); });
      if (step == "window-invite") {
        // The play-together window's invite of the whole first screen, with no session running.
        return Invited([this](auto heard) { hosting_->StartInvite(0, 0, std::move(heard)); });
      }
      if (step == "heard") {
        // The session the friend's page opened: its hello heard, on the friend's own channel.
        std::shared_ptr<Web::WebRemote::Session> s;
        const bool heard = WaitUntil([&] { return (s = web_->Current()) && s->HelloSeen(); }, 10'000);
        return json{{"hello", heard}, {"channel", s ? s->ControlPipe()->Label() : std::string()}}.dump();
      }
      if (step == "session-gone") {
        // Bounded well under the page's 40 s freeze, after which it would talk again.
        return json{{"gone", WaitUntil([&] { return !web_->Current(); }, 30'000)}}.dump();
      }
      if (step == "remove-account") {
        // With the service's command line, a process of its own that holds none of the
        // service's hub connections.
        auto removed = Sys::RunProcess({PYLONAR_CLOUD_PROGRAM, "--config", "/dev/null", "--database=" + database_,
                                        "--state_dir=" + stateDir_, "account", "remove", Email},
                                       {.timeoutMs = Tests::Scaled(60'000)});
        EXPECT_EQ(0, removed.exitCode) << removed.err;
        WaitUntil([&] { return mailbox_->ClosedWith() != 0; }, 30'000);
        return json{{"closed", mailbox_->ClosedWith()}}.dump();
      }
      if (step == "block") return json{{"reason", hosting_->BlockReason().value_or("")}}.dump();
      if (step == "rows") {
        // The players the PC counts, each with the figures its page reports once it plays.
        const size_t want = ask.value("count", 0);
        auto told = [](const auto& rows) {
          return std::all_of(rows.begin(), rows.end(), [](const auto& r) { return r.status.has_value(); });
        };
        WaitUntil([&] {
          const auto rows = hosting_->Rows();
          return rows.size() == want && told(rows);
        }, 10'000);
        json figures = json::array();
        for (const auto& row : hosting_->Rows()) figures.push_back(row.status.has_value());
        return json{{"names", Names()}, {"figures", figures}}.dump();
      }
      return "{}";
    };
  }

  // The three browsers' driver (the owner's alone with `mode`) against the test's `routes`: what
  // each browser saw, the owner's page errors and the driver's own error checked here.
  json Drive(Routes routes, const std::string& mode = "") {
    LoopbackHttp control(std::move(routes));
    std::vector<std::string> args{PageUrl("/app"), ControlUrl(control), std::string(PYLONAR_SHOTS) + "/cloud-play", Email, Password};
    if (!mode.empty()) args.push_back(mode);
    auto run = Sys::RunProcess(DriverLine("play_pages_driver.mjs", args), {.timeoutMs = Tests::Scaled(300'000)});
    json all = Findings(run);
    EXPECT_TRUE(all.is_object()) << run.out << run.err;
    if (!all.is_object()) return nullptr;
    EXPECT_FALSE(all.contains("error")) << all.dump(1) << "\n" << run.err;
    EXPECT_EQ(0, all.value("owner", json::object()).value("pageErrors", 0)) << run.err;
    return all;
  }

};

// The owner on the desk and two friends on join pages, all on the PC's picture at once; each
// friend's key reaches the game and its pad the pad made for it; the owner sends the friend it
// invited away from the desk and the other plays on, the screen changing in both pictures left.
TEST_P(CloudPlayPages, TheOwnerAndTwoFriendsPlayAtOnceAndTheOwnerSendsOneAway) {
  Routes routes;
  const std::map<std::string, std::vector<const char*>> steps = {
      {"owner", {"picture", "rows"}},
      {"jun", {"picture", "keys", "pad"}},
      {"mia", {"picture", "keys", "pad", "invite", "let-in", "mark"}},
  };
  for (const auto& [who, names] : steps)
    for (const char* name : names) routes["/" + who + "/" + name] = {"application/json", Step(name)};
  const json all = Drive(std::move(routes));
  ASSERT_TRUE(all.is_object());
  const json owner = all.value("owner", json::object()), jun = all.value("jun", json::object()), mia = all.value("mia", json::object());
  for (const json* seen : {&jun, &mia}) EXPECT_EQ(0, seen->value("pageErrors", 0)) << seen->dump(1);

  // The owner's desk: the picture, then game mode, with the brand mark shown under the policy.
  EXPECT_EQ(json({true, true}), owner.value("markShown", json())) << owner.dump(1);
  EXPECT_GE(owner.value("pictureDb", 0.0), 30.0) << owner.dump(1);
  EXPECT_EQ("", owner.value("gameNote", std::string("?"))) << owner.dump(1);
  EXPECT_GE(owner.value("gameDb", 0.0), 30.0) << owner.dump(1);
  // Its invite: the code in groups of three, a link to this service's join page with it, the
  // friend asking by name and then playing.
  const std::string code = owner.value("code", "");
  ASSERT_EQ(11u, code.size()) << owner.dump(1);
  EXPECT_EQ(code.substr(0, 3) + code.substr(4, 3) + code.substr(8), jun.value("code", "")) << "the link's code in the join page";
  EXPECT_EQ("Jun wants to join", owner.value("asking", "")) << owner.dump(1);
  EXPECT_EQ("Jun is playing", owner.value("status", "")) << owner.dump(1);

  // Three at once: every picture is the screen's, and each friend's key and pad arrive, the
  // pads apart.
  EXPECT_GE(owner.value("threeDb", 0.0), 30.0) << owner.dump(1);
  for (const json* seen : {&jun, &mia}) EXPECT_GE(seen->value("pictureDb", 0.0), 30.0) << seen->dump(1);
  const json junPlayed = jun.value("played", json::object()), miaPlayed = mia.value("played", json::object());
  EXPECT_EQ(json({"w"}), junPlayed.value("keys", json())) << jun.dump(1);
  EXPECT_EQ(json({"w", "w"}), miaPlayed.value("keys", json())) << mia.dump(1);
  const int junPad = junPlayed.value("padDown", -1), miaPad = miaPlayed.value("padDown", -1);
  EXPECT_GE(junPad, 0) << jun.dump(1);
  EXPECT_GE(miaPad, 0) << mia.dump(1);
  EXPECT_NE(junPad, miaPad) << "each friend has a pad of its own";
  EXPECT_EQ(junPad, junPlayed.value("padUp", -2)) << "the button up again on the same pad";
  EXPECT_EQ(miaPad, miaPlayed.value("padUp", -2));
  const json rowsBefore = owner.value("rowsBefore", json::array());
  ASSERT_EQ(3u, rowsBefore.size()) << owner.dump(1);
  EXPECT_EQ(json({"Jun", "Mia"}), json({rowsBefore[1], rowsBefore[2]}));
  // Every player's row has its page's figures, not a wait for them.
  EXPECT_EQ(json({true, true, true}), owner.value("figuresBefore", json())) << owner.dump(1);

  // Sent away from the desk: that friend's page says so at once, the desk offers an invite
  // again, and the other friend plays on.
  EXPECT_EQ(Web::FriendRoster::Removed, jun.value("reason", std::string())) << jun.dump(1);
  EXPECT_NE(std::string::npos, jun.value("notice", std::string()).find("took you out of the game")) << jun.dump(1);
  EXPECT_LE(jun.value("endedMs", 99'999), 2000) << jun.dump(1);
  EXPECT_EQ("Jun is out of the game.", owner.value("afterRemove", json::object()).value("status", "")) << owner.dump(1);
  EXPECT_TRUE(owner.value("afterRemove", json::object()).value("invite", false)) << owner.dump(1);
  const json rowsAfter = owner.value("rowsAfter", json::array());
  ASSERT_EQ(2u, rowsAfter.size()) << owner.dump(1);
  EXPECT_EQ("Mia", rowsAfter[1]);
  EXPECT_GE(mia.value("markedDb", 0.0), 30.0) << mia.dump(1);
  EXPECT_GE(owner.value("markedDb", 0.0), 30.0) << owner.dump(1);
  const json playsOn = mia.value("playsOn", json::object());
  EXPECT_EQ(json({"w", "w", "w"}), playsOn.value("keys", json())) << mia.dump(1);
  EXPECT_EQ(miaPad, playsOn.value("padDown", -1)) << "the same pad as before";
  EXPECT_TRUE(mia.value("stillPlaying", false)) << mia.dump(1);
  EXPECT_EQ("A friend already plays in this session.", owner.value("inviteWhilePlaying", "")) << owner.dump(1);
  // The window's friend left: nothing of it on the desk, which invites again.
  EXPECT_EQ(1u, owner.value("rowsLast", json::array()).size()) << owner.dump(1);
  EXPECT_EQ(json::array(), owner.value("statusesAfterLeave", json())) << owner.dump(1);
}

// A friend invited from the PC's play-together window, with nobody on the desk, plays there: the
// PC hears its page's hello on the friend's own channel, and its key and pad reach the game. So
// also with a page whose video channel opens at the PC before its own channel (as the page's
// once could), which the PC took for the friend's channel: the hello went unheard, the page
// waited on "Connecting…" until the PC gave up on it after 20 s. Its pad comes on that video
// channel in game mode, which the hello asks for before the session has taken the channel (on
// a busy machine it was refused for want of the channel, and the pad was never taken).
TEST_P(CloudPlayPages, AFriendInvitedFromThePcsWindowPlaysThereAlone) {
  json keys = json::array();
  for (const char* mode : {"window", "window-video-first"}) {
    Routes routes;
    for (const char* name : {"window-invite", "let-in", "picture", "heard", "keys", "pad"})
      routes[std::string("/mia/") + name] = {"application/json", Step(name)};
    const json all = Drive(std::move(routes), mode);
    ASSERT_TRUE(all.is_object()) << mode;
    const json mia = all.value("mia", json::object());
    EXPECT_EQ(0, mia.value("pageErrors", 0)) << mode << mia.dump(1);
    EXPECT_GE(mia.value("pictureDb", 0.0), 30.0) << mode << mia.dump(1);
    EXPECT_EQ(json({{"hello", true}, {"channel", "friend"}}), mia.value("heard", json())) << mode << mia.dump(1);
    const json played = mia.value("played", json::object());
    keys.push_back("w");
    EXPECT_EQ(keys, played.value("keys", json())) << mode << mia.dump(1);
    EXPECT_GE(played.value("padDown", -1), 0) << mode << mia.dump(1);
    EXPECT_TRUE(mia.value("stillPlaying", false)) << mode << mia.dump(1);
    EXPECT_EQ(std::vector<std::string>{"Mia"}, Names()) << mode;
    // The next round starts once the play-together side has heard this session end (its end
    // would cancel an invite made before).
    if (auto s = web_->Current()) s->Hangup(Web::WebRemote::EndedByHost, false);
    EXPECT_TRUE(InviteSaid(FI::EndedState)) << mode;
    EXPECT_TRUE(WaitUntil([&] { return !web_->Current() && hosting_->Rows().empty(); }, 20'000)) << mode;
    ForgetReports();
  }
}

// The owner alone on the desk: the PC's play-together window may invite a friend all the same,
// once the desk runs game mode (before, it says that game mode is what it waits for, not that
// another browser is connected), and the friend it invites joins the owner's session.
TEST_P(CloudPlayPages, ThePcsWindowInvitesAFriendIntoTheOwnersDesk) {
  Routes routes;
  for (const char* name : {"block", "rows", "picture"}) routes[std::string("/owner/") + name] = {"application/json", Step(name)};
  for (const char* name : {"window-invite", "let-in", "picture"}) routes[std::string("/jun/") + name] = {"application/json", Step(name)};
  const json all = Drive(std::move(routes), "window-over-desk");
  ASSERT_TRUE(all.is_object());
  const json owner = all.value("owner", json::object()), jun = all.value("jun", json::object());
  EXPECT_EQ(0, jun.value("pageErrors", 0)) << jun.dump(1);
  EXPECT_EQ(Web::PlayTogether::GameModeOff, owner.value("blockBefore", std::string("?"))) << owner.dump(1);
  EXPECT_EQ("", owner.value("blockInGame", std::string("?"))) << owner.dump(1);
  EXPECT_GE(jun.value("pictureDb", 0.0), 30.0) << jun.dump(1);
  const json rows = owner.value("rows", json::array());
  ASSERT_EQ(2u, rows.size()) << owner.dump(1);
  EXPECT_EQ("Jun", rows[1]);
  ASSERT_TRUE(hosting_->Session());
  EXPECT_FALSE(hosting_->Session()->friendSession) << "the friend plays in the owner's session";
}

// Where the PC's settings keep game mode off, the desk's switch goes off again with the reason,
// and an invite is refused until game mode runs.
TEST_P(CloudPlayPages, TheDeskSaysWhyGameModeAndAnInviteAreRefused) {
  Base::Prefs::SetBool(Web::Game::GameMode::Setting, false);
  const json all = Drive({{"/owner/picture", {"application/json", Step("picture")}}}, "refused");
  ASSERT_TRUE(all.is_object());
  const json owner = all.value("owner", json::object());
  EXPECT_GE(owner.value("pictureDb", 0.0), 30.0) << owner.dump(1);
  EXPECT_EQ("Game mode is switched off in the PC's settings.", owner.value("gameNote", "")) << owner.dump(1);
  EXPECT_FALSE(owner.value("gameChecked", true)) << owner.dump(1);
  EXPECT_EQ("Friends can join while game mode runs on a direct link.", owner.value("inviteStatus", "")) << owner.dump(1);
  EXPECT_EQ("Invite a friend", owner.value("inviteAgain", "")) << owner.dump(1);
  EXPECT_TRUE(hosting_->Rows().empty());
}

// The account removed at the service while its owner and a friend play on its PC: the service
// closes the PC's hub connection though another process removed it, the PC ends the whole
// session, the friend's play included, and both pages say why in words.
TEST_P(CloudPlayPages, RemovingTheAccountEndsTheGameOfTheOwnerAndTheFriend) {
  Routes routes;
  for (const char* name : {"picture", "remove-account"}) routes[std::string("/owner/") + name] = {"application/json", Step(name)};
  routes["/jun/picture"] = {"application/json", Step("picture")};
  const json all = Drive(std::move(routes), "removed");
  ASSERT_TRUE(all.is_object());
  const json owner = all.value("owner", json::object()), jun = all.value("jun", json::object());
  EXPECT_GE(jun.value("pictureDb", 0.0), 30.0) << jun.dump(1);
  EXPECT_EQ(4001, mailbox_->ClosedWith()) << "the service closed the PC's hub as a removed caller's";
  const json junEnded = jun.value("ended", json::object()), ownerEnded = owner.value("ended", json::object());
  EXPECT_EQ(Web::FriendRoster::PcSignedOut, junEnded.value("reason", "")) << jun.dump(1);
  EXPECT_EQ("Your friend’s PC signed out of its account; the game has ended.", junEnded.value("notice", "")) << jun.dump(1);
  // The owner's page hears why from the PC (signed out) or, where its own look at the account's
  // PCs comes first, finds the PC gone from the account; its own account is gone too, so it
  // says that the account was removed, on the sign-in card, whose form no notice covers.
  EXPECT_TRUE(ownerEnded.value("reason", "") == Web::WebRemote::SignedOut || ownerEnded.value("reason", "") == "device-removed")
      << owner.dump(1);
  const json signIn = owner.value("signIn", json::object());
  EXPECT_EQ("The account was removed. The session has ended.", signIn.value("note", "")) << owner.dump(1);
  EXPECT_FALSE(signIn.value("noticeShown", true)) << owner.dump(1);
  for (const char* free : {"emailFree", "passwordFree", "goFree"}) EXPECT_TRUE(signIn.value(free, false)) << free << " " << owner.dump(1);
  EXPECT_TRUE(WaitUntil([&] { return !web_->Current() && hosting_->Rows().empty(); }, 20'000));
}

// A second browser of the owner opens the PC while the owner and a friend play: the game ends for
// both, and each page says in words that another browser took the PC, in place of a raw code.
TEST_P(CloudPlayPages, ASecondBrowserTakingThePcEndsTheGameInWords) {
  Routes routes;
  routes["/owner/picture"] = {"application/json", Step("picture")};
  routes["/jun/picture"] = {"application/json", Step("picture")};
  const json all = Drive(std::move(routes), "taken");
  ASSERT_TRUE(all.is_object());
  const json owner = all.value("owner", json::object()), jun = all.value("jun", json::object());
  EXPECT_GE(jun.value("pictureDb", 0.0), 30.0) << jun.dump(1);
  const json junEnded = jun.value("ended", json::object()), ownerEnded = owner.value("ended", json::object());
  EXPECT_EQ(Web::FriendRoster::PcTaken, junEnded.value("reason", "")) << jun.dump(1);
  EXPECT_EQ("Another browser opened your friend’s PC; the game has ended.", junEnded.value("notice", "")) << jun.dump(1);
  EXPECT_EQ(Web::WebRemote::Replaced, ownerEnded.value("reason", "")) << owner.dump(1);
  EXPECT_EQ("Another browser opened this PC; this session has ended.", ownerEnded.value("notice", "")) << owner.dump(1);
  EXPECT_TRUE(WaitUntil([&] { return hosting_->Rows().empty(); }, 20'000));
}

// The owner's page stops dead while its link stays up (a tab whose script hangs or died): the
// page pinged every second, so the PC ends the session after a few seconds of its silence, in
// place of streaming on to a page nobody sees.
TEST_P(CloudPlayPages, ADeskPageThatFellSilentIsEndedByThePc) {
  const json all = Drive({{"/owner/picture", {"application/json", Step("picture")}}, {"/owner/session-gone", {"application/json", Step("session-gone")}}},
                         "silent");
  ASSERT_TRUE(all.is_object());
  const json owner = all.value("owner", json::object());
  EXPECT_GE(owner.value("pictureDb", 0.0), 30.0) << owner.dump(1);
  EXPECT_TRUE(owner.value("gone", false)) << owner.dump(1);
}

// The pages' brand mark is the program's icon, served by the service beside the pages.
class CloudPageMark : public CloudFixture {};

TEST_P(CloudPageMark, ThePagesShowTheProgramsMarkFromTheServiceItself) {
  auto mark = Api("GET", "/mark.svg");
  ASSERT_EQ(200, mark.status);
  EXPECT_EQ("image/svg+xml", mark.headers["content-type"]);
  EXPECT_EQ("nosniff", mark.headers["x-content-type-options"]);
  EXPECT_EQ(0u, mark.headers["content-security-policy"].find("default-src 'none'")) << "opened alone, it runs nothing";
  std::ifstream in(std::string(PYLONAR_SOURCE_DIR) + "/packaging/icons/app.pylonar.Pylonar.svg");
  std::stringstream icon;
  icon << in.rdbuf();
  EXPECT_EQ(icon.str(), mark.body);
  for (const char* page : {"/app", "/join", "/terminal"}) {
    auto r = Api("GET", page);
    ASSERT_EQ(200, r.status) << page;
    EXPECT_NE(std::string::npos, r.body.find("<img class=\"mark\" src=\"mark.svg\"")) << page;
    EXPECT_NE(std::string::npos, r.headers["content-security-policy"].find("img-src 'self'")) << page;
  }
}

INSTANTIATE_TEST_SUITE_P(Sqlite, CloudPlayPages, ::testing::Values("sqlite"), [](const auto& p) { return p.param; });
INSTANTIATE_TEST_SUITE_P(Sqlite, CloudPageMark, ::testing::Values("sqlite"), [](const auto& p) { return p.param; });

}  // namespace
}  // namespace Pylonar::Tests
