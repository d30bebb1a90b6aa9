// The main window's side of the games against recording stand-ins of the games: session
// minutes while sessions are connected, the connection watch and its start neighbours, the level
// sound's test, the event cards in the toast place with their times, the revealing title and
// the short number form. Everything runs offscreen on the fake clock.
#include "main/ui/play/play_events.h"
#include "main/ui/play/play_test_games.h"

#include <filesystem>
#include <thread>

#include <QCoreApplication>
#include <QLabel>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include "main/kit/kit_test_app.h"
#include "main/kit/look.h"
#include "main/kit/motion.h"
#include "main/kit/session_view.h"
#include "main/ui/shell/main_window.h"
#include "testsupport/fake_clock.h"
#include "testsupport/qt_wait.h"

namespace Pylonar::UI {
namespace {

using namespace Tests::PlayFakes;

class PlayTest : public ::testing::Test, public Tests::WithKitApp {
 protected:
  PlayTest() {
    Motion::SetEnabled(false);
    window = std::make_unique<MainWindow>(MainWindow::Neighbours{});
    window->resize(1000, 700);
    window->show();
    Tests::PumpPosted();
    Play::Games games{adventure, bugs, dig, fishing, nullptr};
    PlayEvents::Neighbours neighbours;
    neighbours.playFeedTick = [this] { ++feedTicks; };
    neighbours.stepTrip = [this](const Hosts::Host& h) { trips.push_back(h.Id); };
    neighbours.openAdventureSkills = [this](QWidget* owner) { skillWindows.push_back(owner); };
    neighbours.openAdventureDecos = [this](QWidget* owner) { decoWindows.push_back(owner); };
    play = std::make_unique<PlayEvents>(window.get(), games, art, neighbours);
    play->HookPlay();
  }
  ~PlayTest() override {
    play.reset();
    window.reset();
    QCoreApplication::processEvents();
    Motion::SetEnabled(true);
    Look::Set(Look::DefaultDesign, "dark");
  }
  View* Open(const std::string& id) {
    auto v = std::make_unique<View>(id, "host " + id);
    View* raw = v.get();
    tabs[id] = window->AddTab(std::move(v), id);
    return raw;
  }
  void Connect(View* v) {
    v->SetState(ISessionView::Connected);
    Tests::PumpPosted();
  }
  // Runs the watch to its start neighbours (500 ms tick, then 1 s).
  void Ready() { clock->Advance(PlayEvents::WatchTickMs + PlayEvents::HooksDelayMs); }

  Tests::ScopedFakeClock clock;
  std::unique_ptr<MainWindow> window;
  std::shared_ptr<FakeAdventure> adventure = std::make_shared<FakeAdventure>();
  std::shared_ptr<FakeBugs> bugs = std::make_shared<FakeBugs>();
  std::shared_ptr<FakeDig> dig = std::make_shared<FakeDig>();
  std::shared_ptr<FakeFishing> fishing = std::make_shared<FakeFishing>();
  std::shared_ptr<FakeArt> art = std::make_shared<FakeArt>();
  std::unique_ptr<PlayEvents> play;
  std::map<std::string, MainWindow::Tab*> tabs;
  int feedTicks = 0;
  std::vector<std::string> trips;
  std::vector<QWidget*> skillWindows, decoWindows;
};

TEST_F(PlayTest, MinutesRunWhileAnySessionIsConnectedAndEndWithTheLast) {
  Look::Set(Play::BugDesign, "dark");
  View* a = Open("a");
  View* b = Open("b");
  Connect(a);
  Connect(b);
  EXPECT_TRUE(adventure->providers.sessionConnected());
  Ready();
  EXPECT_EQ(adventure->started, 2);
  EXPECT_EQ(bugs->place, "host b");
  ASSERT_TRUE(play->AdventureTimerOn());
  ASSERT_TRUE(play->BugTimerOn());
  EXPECT_FALSE(play->DigTimerOn()) << "the dig counts only under its own look";
  EXPECT_EQ(dig->started.size(), 0u);
  clock->Advance(3 * PlayEvents::MinuteMs);
  EXPECT_EQ(adventure->minutes, 3);
  EXPECT_EQ(bugs->minutes, 3);
  int feedBefore = feedTicks;

  // Closing one keeps the minutes going; closing the last ends the adventure's sessions.
  window->CloseTab(tabs["a"]);
  EXPECT_TRUE(play->AdventureTimerOn());
  EXPECT_EQ(adventure->ended, 0);
  clock->Advance(PlayEvents::MinuteMs);
  EXPECT_EQ(adventure->minutes, 4);
  EXPECT_EQ(feedTicks, feedBefore + 1);
  window->CloseTab(tabs["b"]);
  EXPECT_FALSE(play->AdventureTimerOn());
  EXPECT_EQ(adventure->ended, 1);
  EXPECT_FALSE(adventure->providers.sessionConnected());
  EXPECT_FALSE(bugs->active());
  // The bug minute ends at its next tick, with nothing counted.
  clock->Advance(PlayEvents::MinuteMs);
  EXPECT_FALSE(play->BugTimerOn());
  EXPECT_EQ(bugs->minutes, 4);
  EXPECT_EQ(adventure->minutes, 4);
}

TEST_F(PlayTest, DigCountsUnderItsLookAndFirstConnectionsFish) {
  Look::Set(Play::DigDesign, "dark");
  View* a = Open("a");
  Connect(a);
  Ready();
  ASSERT_EQ(dig->started.size(), 1u);
  EXPECT_EQ(dig->started[0], std::make_pair(std::string("host a"), true));
  EXPECT_TRUE(play->DigTimerOn());
  EXPECT_FALSE(play->BugTimerOn());
  EXPECT_EQ(fishing->asked, std::vector<std::string>{"a"});
  EXPECT_EQ(trips, std::vector<std::string>{"a"});
  ASSERT_NE(window->Toasts()->Card(), nullptr);
  EXPECT_EQ(window->Toasts()->Card()->objectName(), "CatchCard");

  // A reconnection skips the fish but runs the other neighbours.
  View* b = Open("b");
  b->reopened = true;
  Connect(b);
  Ready();
  EXPECT_EQ(fishing->asked.size(), 1u);
  ASSERT_EQ(dig->started.size(), 2u);
  EXPECT_FALSE(dig->started[1].second);
  EXPECT_EQ(trips.size(), 2u);
  clock->Advance(PlayEvents::MinuteMs);
  EXPECT_EQ(dig->minutes, 1);
}

TEST_F(PlayTest, TheWatchWaitsForTheFirstPictureAtMost30Seconds) {
  View* a = Open("a");
  a->notReady = true;
  Connect(a);
  clock->Advance(29999);
  EXPECT_EQ(play->Watches(), 1u);
  clock->Advance(1000);  // the tick at 30 s gives up waiting; the neighbours follow 1 s later
  EXPECT_EQ(adventure->started, 0);
  clock->Advance(1);
  EXPECT_EQ(adventure->started, 1);
  EXPECT_EQ(play->Watches(), 0u);

  // A view that ends within the last second runs no hook.
  View* b = Open("b");
  Connect(b);
  clock->Advance(PlayEvents::WatchTickMs + 500);
  b->SetState(ISessionView::Ended);
  Tests::PumpPosted();
  clock->Advance(1000);
  EXPECT_EQ(adventure->started, 1);
  EXPECT_EQ(trips.size(), 1u);
  // A freed view's watch never reads it.
  View* c = Open("c");
  Connect(c);
  window->CloseTab(tabs["c"]);
  Ready();
  EXPECT_EQ(adventure->started, 1);
}

TEST_F(PlayTest, TheLevelSoundPlaysOnlyForThePersonOnTheHomePage) {
  Look::Set(Play::AdventureDesign, "dark");
  ASSERT_EQ(adventure->sounds.size(), 1u) << "the first check plays the level in hand";
  // A change from another thread reaches the window through the UI thread.
  adventure->level = 2;
  std::thread([this] { adventure->changed(); }).join();
  EXPECT_EQ(adventure->sounds.size(), 1u);
  Tests::PumpPosted();
  ASSERT_EQ(adventure->sounds.size(), 2u);
  EXPECT_TRUE(adventure->sounds[1]());
  // No sound for the same level; with a session tab in front the test fails.
  adventure->changed();
  Tests::PumpPosted();
  EXPECT_EQ(adventure->sounds.size(), 2u);
  Open("a");
  EXPECT_FALSE(adventure->sounds[1]());
  window->SelectTab(nullptr);
  EXPECT_TRUE(adventure->sounds[1]());
  Look::Set(Look::DefaultDesign, "dark");
  EXPECT_FALSE(adventure->sounds[1]()) << "another look";
}

TEST_F(PlayTest, CardsReplaceEachOtherAndLeaveOnTheirOwnTime) {
  ToastHost* host = window->Toasts();
  adventure->toast({Play::AdventureToast::Kind::BossReady, 0, 0});
  Tests::PumpPosted();
  QWidget* first = host->Card();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->objectName(), "AdventureCard");
  clock->Advance(1000);
  Play::BugFind find;
  find.kind = Play::BugKind{"Beetle", 3, true, 0};
  find.size = 3.25;
  find.flags.fill(true);
  find.place = "office";
  bugs->caught(find);
  Tests::PumpPosted();
  QWidget* bug = host->Card();
  ASSERT_NE(bug, first) << "a new card replaces the shown one at once";
  EXPECT_EQ(bug->findChildren<QWidget*>("PlayBadge").size(), 3u) << "at most three badges";
  // The first card's 3000 ms pass: it finds another card and leaves it alone.
  clock->Advance(2100);
  EXPECT_EQ(host->Card(), bug);
  // A new kind stays 4200 ms.
  clock->Advance(4200 - 2100 - 10);
  EXPECT_EQ(host->Card(), bug);
  clock->Advance(20);
  Tests::PumpPosted();
  EXPECT_EQ(host->Card(), nullptr);

  // Other catches stay 3400 ms; a press takes a card away at once, and a boss card's press
  // starts the fight live.
  find.flags.fill(false);
  play->ShowBugToast(find);
  clock->Advance(3390);
  EXPECT_NE(host->Card(), nullptr);
  clock->Advance(20);
  Tests::PumpPosted();
  EXPECT_EQ(host->Card(), nullptr);
  play->ShowAdventureToast({Play::AdventureToast::Kind::BossReady, 0, 0});
  QTest::mouseClick(host->Card(), Qt::LeftButton);
  EXPECT_EQ(host->Card(), nullptr);
  EXPECT_EQ(adventure->peeks, 1);
  // A new-skill card opens the skills window over the main window.
  play->ShowAdventureToast({Play::AdventureToast::Kind::Skill, 20, 0});
  QTest::mouseClick(host->Card(), Qt::LeftButton);
  EXPECT_EQ(skillWindows, (std::vector<QWidget*>{window.get()}));
  EXPECT_EQ(adventure->peeks, 1);
  // A decoration card opens the decoration window, where the new decoration can be placed.
  play->ShowAdventureToast({Play::AdventureToast::Kind::Deco, 24, 0});
  QTest::mouseClick(host->Card(), Qt::LeftButton);
  EXPECT_EQ(decoWindows, (std::vector<QWidget*>{window.get()}));
  EXPECT_EQ(skillWindows.size(), 1u);
}

TEST_F(PlayTest, DigCardsWithAFlagTwoAreWideAndStayLonger) {
  struct Case {
    bool flag2;
    int tile, ms;
  };
  for (Case c : {Case{false, 64, PlayEvents::DigMs}, Case{true, 96, PlayEvents::DigWideMs}}) {
    Play::DigFind find;
    find.kind = Play::DigKind{"Raptor claw", 1, 12, 0};
    find.flags[1] = c.flag2;
    find.place = "lab";
    play->ShowDigToast(find);
    QWidget* card = window->Toasts()->Card();
    ASSERT_NE(card, nullptr);
    auto tiles = card->findChildren<QWidget*>();
    bool found = false;
    for (auto* w : tiles) found |= w->width() == c.tile && w->height() == 56 && w->parentWidget() == card;
    EXPECT_TRUE(found) << c.flag2;
    clock->Advance(c.ms - 10);
    EXPECT_EQ(window->Toasts()->Card(), card);
    clock->Advance(20);
    Tests::PumpPosted();
    EXPECT_EQ(window->Toasts()->Card(), nullptr) << c.flag2;
  }
}

TEST(PenTextReveal, GrowsFrom250To850MsThenStops) {
  Tests::WithKitApp app;
  Tests::ScopedFakeClock clock;
  PenText pen("Golden beetle", true);
  pen.resize(200, 20);
  pen.show();
  struct Case {
    int at;
    double shown;
  };
  int now = 0;
  for (Case c : {Case{100, 0.0}, Case{250, 0.0}, Case{550, 0.5}, Case{850, 1.0}}) {
    clock->Advance(c.at - now);
    now = c.at;
    EXPECT_NEAR(pen.Shown(), c.shown, 0.03) << c.at;
  }
  clock->Advance(16);
  EXPECT_FALSE(pen.Revealing());
  PenText plain("Beetle", false);
  EXPECT_EQ(plain.Shown(), 1.0);
  EXPECT_FALSE(plain.Revealing());
}

TEST(PlayShortNumber, ShortDecimalBelowTenWholeFromTen) {
  Tests::WithKitApp app;
  QLocale::setDefault(QLocale::c());
  EXPECT_EQ(PlayEvents::ShortNumber(3.25).toStdString(), "3.3cm");
  EXPECT_EQ(PlayEvents::ShortNumber(12.9).toStdString(), "12cm");
  EXPECT_EQ(PlayEvents::ShortNumber(1e30).toStdString(), "9223372036854775807cm");
}

// The cards as a person sees them, kept as pictures in the build folder.
TEST_F(PlayTest, CardsAsPictures) {
  namespace fs = std::filesystem;
  fs::create_directories(PYLONAR_SHOTS);
  auto save = [&](const std::string& name) {
    QWidget* card = window->Toasts()->Card();
    ASSERT_NE(card, nullptr);
    card->adjustSize();
    QImage img(card->size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(QColor(0x2B, 0x30, 0x3B));
    QPainter p(&img);
    card->render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
    p.end();
    std::string file = std::string(PYLONAR_SHOTS) + "/" + name + ".png";
    ASSERT_TRUE(img.save(QString::fromStdString(file)));
    EXPECT_GT(img.width(), 200) << name;
    EXPECT_GT(img.height(), 50) << name;
  };
  play->ShowAdventureToast({Play::AdventureToast::Kind::Skill, 5, 0});
  save("adventure-card");
  Play::BugFind bug;
  bug.kind = Play::BugKind{"Stag beetle", 3, false, 0};
  bug.size = 7.4;
  bug.flags = {true, false, false, true, false, false};
  bug.place = "office";
  play->ShowBugToast(bug);
  clock->Advance(2000);
  save("bug-card");
  Play::DigFind none;
  none.place = "lab";
  play->ShowDigToast(none);
  save("dig-card-unknown");
  EXPECT_NE(std::find(art->drawn.begin(), art->drawn.end(), "dig sprite 16"), art->drawn.end());
}

}  // namespace
}  // namespace Pylonar::UI
