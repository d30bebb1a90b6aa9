// The main window's adventure over a real game: providers, notices, boss cards and fights.
#include "main/play/adventure/adv_link.h"

#include <gtest/gtest.h>

#include "main/base/app.h"
#include "main/base/storage.h"
#include "testsupport/fake_clock.h"
#include "testsupport/test_env.h"

namespace Pylonar::Play {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A game on a temporary folder with a fake clock and a window that records what it receives. The
// order of the members matters: live is destroyed first, so a fight let go at the end still finds
// toasts, the link and the game.
struct Fixture {
  Tests::ScopedFakeClock clock;
  fs::path folder = Tests::MakeTempDir("adventure-link");
  std::shared_ptr<AdvGame> game;
  std::shared_ptr<AdventureLink> link;
  std::vector<AdventureToast> toasts;
  std::shared_ptr<BossLive> live;
  bool shown = true;

  explicit Fixture(const AdvState& s) {
    fs::create_directories(Base::App::LogFolder());
    // The save must be on disk before anything reads the game, since the test's state reaches it
    // only through this file.
    Base::Storage::WriteFileAtomic(folder / AdvSaveFile::FileName, json{{"state", json::parse(s.ToJson())}}.dump());
    auto window = std::make_shared<AdventureLink::Window>();
    AdvGame::Neighbours h;
    h.designCurrent = [] { return true; };
    h.idleMs = [] { return int64_t{0}; };
    // The neighbours are wired while the providers are still empty. The shared window block lets
    // SetProviders fill them in after the game is built.
    UseWindow(h, window);
    game = std::make_shared<AdvGame>(folder, std::move(h));
    link = std::make_shared<AdventureLink>(game, window);
    // The providers are given by position: session connected, protocol in focus, window in use.
    // The last one reads shown on each call, so a test can minimise the window at any time.
    link->SetProviders({[] { return true; }, [] { return std::optional<std::string>("VNC"); }, [this] { return shown; }});
    link->SetToastCallback([this](const AdventureToast& t) { toasts.push_back(t); });
    link->SetBossLiveCallback([this](std::shared_ptr<BossLive> l) { live = std::move(l); });
  }
};

// Stage 10 with BossReady set puts the hero in front of the first zone's boss. The tests that
// fight use level 60, which is enough to win.
AdvState ReadyHero(int level) {
  AdvState s;
  s.HeroClass = 2;
  s.HeroLevel = level;
  s.Steps = 60;
  s.Stage = 10;
  s.BossReady = true;
  return s;
}

TEST(AdventureLink, MinutesAndProviders) {
  AdvState s;
  Fixture none(s);
  EXPECT_EQ(none.link->Counter(), -1) << "no hero yet";
  s.HeroClass = 0;
  Fixture f(s);
  EXPECT_EQ(f.link->Counter(), 0);
  f.link->SessionStarted();
  // The clock moves by a full minute before the tick is reported, and exactly one step is expected
  // from it.
  f.clock->Advance(60000);
  f.link->SessionMinute(Sys::TickMs());
  EXPECT_EQ(f.game->Current().MinutesByKind[2], 1) << "the window's protocol is VNC";
  EXPECT_EQ(f.link->Counter(), 1);
  f.link->SessionsEnded();
  EXPECT_TRUE(f.game->CurrentRecap()->Closed);
}

TEST(AdventureLink, BossNoticeWaitsForTheWindow) {
  Fixture f(ReadyHero(60));
  f.link->OnActivated();
  EXPECT_TRUE(f.toasts.empty()) << "nothing loaded yet";
  // Reading the level is also what loads the game, so the activations after it can find the
  // waiting boss.
  EXPECT_EQ(f.link->DisplayLevel(), 60);  // the window reads the game when it neighbours up
  f.shown = false;
  f.link->OnActivated();
  EXPECT_TRUE(f.toasts.empty()) << "minimised";
  f.shown = true;
  // The notice held back while the window was minimised is not lost: it comes with the next
  // activation, and only once.
  f.link->OnActivated();
  ASSERT_EQ(f.toasts.size(), 1u);
  EXPECT_EQ(f.toasts[0].kind, AdventureToast::Kind::BossReady);
  EXPECT_EQ(f.toasts[0].index, 0);
  EXPECT_FALSE(f.link->BossName(0).empty());
}

TEST(AdventureLink, BossCardsFight) {
  Fixture at(ReadyHero(60));
  at.link->Peek(false);
  EXPECT_EQ(at.game->Current().Zone, 1) << "settled at once";
  ASSERT_FALSE(at.toasts.empty());
  EXPECT_EQ(at.toasts.back().kind, AdventureToast::Kind::BossWon);
  EXPECT_FALSE(at.link->RewardText(0).empty());

  // A watched fight that no window settles is played out when let go.
  Fixture w(ReadyHero(60));
  w.link->Peek(true);
  ASSERT_TRUE(w.live);
  // While the live fight is held, no other can start; letting it go runs the destructor, which
  // frees the boss again.
  EXPECT_FALSE(w.game->CanFightBoss());
  w.live.reset();
  EXPECT_TRUE(w.game->CanFightBoss());
  // Zone has moved from 0 to 1, so the fight was really settled as a win and not merely dropped.
  EXPECT_EQ(w.game->Current().Zone, 1);

  // The window settles a fight it showed to the end; letting it go then changes nothing more.
  Fixture s(ReadyHero(60));
  s.link->Peek(true);
  // A plain view of the fight that s.live owns, so it must not be used after the reset below.
  auto* shown = dynamic_cast<AdvBossLive*>(s.live.get());
  ASSERT_NE(shown, nullptr);
  // The refusal must leave the fight unsettled, or the second Settle would return nothing.
  EXPECT_FALSE(shown->Settle()) << "still running";
  shown->Fight().Sim->RunToEnd();
  const auto result = shown->Settle();
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->Won);
  const AdvState after = s.game->Current();
  s.live.reset();
  // The whole state is compared, so a second settlement by the destructor would show up in any
  // field.
  EXPECT_EQ(s.game->Current(), after);
  EXPECT_TRUE(s.game->CanFightBoss());
}

TEST(AdventureLink, NoticeRecords) {
  EXPECT_EQ(AdventureLink::Record({AdvToast::Kind::BossReady, 3, 30}).number, 30);
  EXPECT_EQ(AdventureLink::Record({AdvToast::Kind::Deco, 27, 0}).kind, AdventureToast::Kind::Deco);
  Fixture f(ReadyHero(20));
  EXPECT_FALSE(f.link->ItemName(AdventureToast::Kind::Deco, 27).empty());
  EXPECT_FALSE(f.link->ItemSubtitle(AdventureToast::Kind::Hatch, 3).empty());
  EXPECT_FALSE(f.link->ItemName(AdventureToast::Kind::TowerLegend, 2).empty());
  EXPECT_EQ(f.link->SkillNamesAt(20).size(), 2u) << "two skills of a class open at 20";
  // Only the exact level of a tier names skills: 20 gives two, 21 gives none.
  EXPECT_TRUE(f.link->SkillNamesAt(21).empty());
}

}  // namespace
}  // namespace Pylonar::Play
