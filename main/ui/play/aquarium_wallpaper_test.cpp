// The live wallpaper's supervision with a recording desktop side, offscreen, on the fake clock.
#include "main/ui/play/aquarium_wallpaper.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <QApplication>
#include <QMouseEvent>

#include "main/base/app.h"
#include "main/base/prefs.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/modal.h"
#include "main/kit/screen_demo.h"
#include "main/ui/play/aquarium_view.h"
#include "main/ui/play/aquarium_window.h"
#include "testsupport/fake_clock.h"
#include "testsupport/test_env.h"

namespace Pylonar::UI {
namespace {

namespace fs = std::filesystem;
using Base::Prefs;

// Plays the desktop with plain fields that a test sets between ticks. Attach counts its calls even
// when it refuses, and `attached` does not follow Attach, so a window can be placed and still be
// reported as lost at the next tick.
struct FakeDesk final : DeskWallpaper::Native {
  std::optional<std::string> block, pause;
  bool attachOk = true, attached = true;
  int attaches = 0, checks = 0;
  // Tick asks for the block reason once, before its other questions, so `checks` equals the number
  // of supervision steps taken while the switch is on.
  std::optional<std::string> BlockReason() override { return ++checks, block; }
  std::optional<std::string> PauseReason(QWidget*) override { return pause; }
  QRect PrimaryMonitor() override { return QRect(0, 0, 320, 200); }
  bool Attach(QWidget*) override { return ++attaches, attachOk; }
  bool IsAttached(QWidget*) override { return attached; }
};

// Builds a wallpaper over a save with one fish entry. The preferences outlive the wallpaper, so
// SetUp puts the three keys into a known state and TearDown clears the switch. services_ is kept
// so that a test can build a second wallpaper on the same desktop.
class DeskWallpaperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Tests::KitApp();
    fs::create_directories(Base::App::LogFolder());
    const fs::path save = Tests::MakeTempDir("wallpaper") / "fishing.json";
    std::ofstream(save) << R"({"fish":{"1":{"count":1,"best":10,"first":1}}})";
    Prefs::SetBool(DeskWallpaper::EnabledKey, false);
    Prefs::SetBool(DeskWallpaper::AskedKey, false);
    Prefs::SetBool(DeskWallpaper::SeaKey, true);
    services_ = {std::make_shared<Play::Fish::FishGame>(save), desk_, [this](QWidget*) {
                   ++asked_;
                   return answer_;
                 }};
    wall_ = std::make_shared<DeskWallpaper>(services_);
    connection_ = wall_->Changed().connect([this] { ++changed_; });
  }
  void TearDown() override {
    wall_.reset();
    Prefs::SetBool(DeskWallpaper::EnabledKey, false);
  }
  Tests::ScopedFakeClock clock_;
  std::shared_ptr<FakeDesk> desk_ = std::make_shared<FakeDesk>();
  DeskWallpaper::Services services_;
  std::shared_ptr<DeskWallpaper> wall_;
  bool answer_ = false;
  int asked_ = 0, changed_ = 0;
  boost::signals2::scoped_connection connection_;
};

// SeaKey starts as true and Toggle passes false, so a declined call that stored the water would
// show. Two questions are asked in all, the declined one and the accepted one; after that the
// stored AskedKey keeps the later switch-on silent.
TEST_F(DeskWallpaperTest, AsksOnceDeclineStoresNothingAndToggleSwitchesOffWithoutAsking) {
  wall_->Toggle(nullptr, false);
  EXPECT_EQ(asked_, 1);
  EXPECT_FALSE(wall_->Enabled());
  EXPECT_TRUE(Prefs::GetBool(DeskWallpaper::SeaKey, true));  // the water was not stored either
  EXPECT_EQ(changed_, 0);

  answer_ = true;
  wall_->Toggle(nullptr, false);
  EXPECT_TRUE(wall_->Enabled());
  EXPECT_FALSE(Prefs::GetBool(DeskWallpaper::SeaKey, true));
  EXPECT_EQ(changed_, 1);
  ASSERT_NE(wall_->View(), nullptr);  // shown at once, not after a period
  EXPECT_FALSE(wall_->View()->Sea());

  wall_->SetSea(true);
  EXPECT_TRUE(wall_->View()->Sea());
  wall_->Toggle(nullptr, true);
  EXPECT_FALSE(wall_->Enabled());
  EXPECT_EQ(wall_->Window(), nullptr);
  wall_->Toggle(nullptr, true);
  EXPECT_EQ(asked_, 2);
  EXPECT_TRUE(wall_->Enabled());
  // While off the water choice is not followed.
  wall_->SetEnabled(false);
  wall_->SetSea(false);
  EXPECT_TRUE(Prefs::GetBool(DeskWallpaper::SeaKey, true));
}

// A pause must leave the same window in place, hence the pointer comparison, while a block removes
// it. Neither touches the switch, so the first tick after the reason is gone resumes or rebuilds
// without a call to SetEnabled.
TEST_F(DeskWallpaperTest, BlockClosesThePauseKeepsTheWindowAndBothComeBackWithThePeriod) {
  wall_->SetEnabled(true);
  QWidget* first = wall_->Window();
  ASSERT_NE(first, nullptr);
  desk_->pause = "covered";
  clock_->Advance(DeskWallpaper::PeriodMs);
  EXPECT_TRUE(wall_->View()->Paused());
  EXPECT_EQ(wall_->Window(), first);
  const std::string paused = wall_->Status();
  EXPECT_NE(paused.find("covered"), std::string::npos);
  desk_->pause.reset();
  clock_->Advance(DeskWallpaper::PeriodMs);
  EXPECT_FALSE(wall_->View()->Paused());

  desk_->block = "remote";
  clock_->Advance(DeskWallpaper::PeriodMs);
  EXPECT_EQ(wall_->Window(), nullptr);
  EXPECT_NE(wall_->Status().find("remote"), std::string::npos);
  desk_->block.reset();
  clock_->Advance(DeskWallpaper::PeriodMs);
  EXPECT_NE(wall_->Window(), nullptr);
  EXPECT_TRUE(wall_->Enabled());
}

TEST_F(DeskWallpaperTest, AttachFailureSwitchesOffAndADesktopThatKeepsDroppingItStops) {
  desk_->attachOk = false;
  wall_->SetEnabled(true);
  EXPECT_FALSE(wall_->Enabled());
  EXPECT_EQ(changed_, 2);  // on, then off by itself
  EXPECT_EQ(wall_->Window(), nullptr);

  desk_->attachOk = true;
  desk_->attached = false;
  wall_->SetEnabled(true);
  clock_->Advance(10 * DeskWallpaper::PeriodMs);
  EXPECT_FALSE(wall_->Enabled());
  // One attempt comes from the refused part above. The second part places a window at switch-on
  // and again at ticks one and two; tick three reaches the limit of 3 and switches off. That makes
  // 1 + 3 = 4, and the other seven periods add none.
  EXPECT_LE(desk_->attaches, 1 + 3);  // not a new window every period
}

// The program's next start makes a new one, which shows the wallpaper from the setting.
TEST_F(DeskWallpaperTest, GoingStopsTheSupervisionAndClosesTheWindowButKeepsTheSetting) {
  wall_->Init();
  EXPECT_FALSE(wall_->Supervising());  // off: nothing to show
  EXPECT_EQ(desk_->checks, 0);
  wall_->SetEnabled(true);
  QPointer<QWidget> window = wall_->Window();
  ASSERT_FALSE(window.isNull());
  clock_->Advance(DeskWallpaper::PeriodMs);
  const int checks = desk_->checks;
  // One step runs inside SetEnabled and one after the first period.
  EXPECT_EQ(checks, 2);
  wall_.reset();
  // Holds without a turn of the event loop, since the destructor deletes the window directly.
  EXPECT_TRUE(window.isNull());
  clock_->Advance(5 * DeskWallpaper::PeriodMs);
  EXPECT_EQ(desk_->checks, checks);
  EXPECT_TRUE(Prefs::GetBool(DeskWallpaper::EnabledKey, false));

  DeskWallpaper next(services_);
  EXPECT_EQ(next.Window(), nullptr);
  next.Init();
  EXPECT_TRUE(next.Supervising());
  EXPECT_NE(next.Window(), nullptr);
  clock_->Advance(DeskWallpaper::PeriodMs);
  // Init takes one step at once and the period adds the second; the earlier wallpaper adds none.
  EXPECT_EQ(desk_->checks, checks + 2);
  next.SetEnabled(false);
}

// The aquarium window's button and water switch work the wallpaper they were handed, and do
// nothing once it went.
TEST_F(DeskWallpaperTest, TheAquariumWindowSwitchesTheWallpaperItWasHanded) {
  // The dialog's widgets keep only weak references to the wallpaper, which lets the reset()
  // further down destroy it while the dialog still exists.
  answer_ = true;
  auto dialog = Aquarium::Build(nullptr, services_.game, wall_);
  auto* button = dialog->findChild<QWidget*>("AquariumWallpaper");
  ASSERT_NE(button, nullptr);
  // sendEvent delivers the press directly, so the handler has run when this returns.
  const auto press = [](QWidget* w) {
    QMouseEvent e(QEvent::MouseButtonPress, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
  };
  const QString offText = button->toolTip();
  press(button);
  EXPECT_EQ(asked_, 1);
  ASSERT_TRUE(wall_->Enabled());
  ASSERT_NE(wall_->View(), nullptr);
  EXPECT_NE(button->toolTip(), offText);  // follows the change
  // Sea (already the water, or switched to), then fresh.
  press(dialog->findChild<QWidget*>("AquariumSea"));
  EXPECT_TRUE(wall_->View()->Sea());
  press(dialog->findChild<QWidget*>("AquariumFresh"));
  EXPECT_FALSE(wall_->View()->Sea());
  EXPECT_FALSE(Prefs::GetBool(DeskWallpaper::SeaKey, true));

  // With the wallpaper gone, the button's lock fails before any question is asked. The water
  // switch still changes the aquarium in the dialog but no longer writes SeaKey, which stays false
  // from the press on fresh.
  wall_.reset();
  press(button);
  press(dialog->findChild<QWidget*>("AquariumSea"));
  EXPECT_EQ(asked_, 1);
  EXPECT_FALSE(Prefs::GetBool(DeskWallpaper::SeaKey, true));
}

// One height above the range, one inside it and one below; the width plays no part.
TEST(DeskWallpaperZoom, FollowsTheMonitorHeight) {
  EXPECT_DOUBLE_EQ(DeskWallpaper::ZoomFor(QRect(0, 0, 2560, 1440)), 1.6);
  EXPECT_NEAR(DeskWallpaper::ZoomFor(QRect(0, 0, 1366, 768)), 1.097, 0.001);
  EXPECT_DOUBLE_EQ(DeskWallpaper::ZoomFor(QRect(0, 0, 800, 600)), 1.0);
}

#ifdef PYLONAR_WALLPAPER_DEMO
// The real window on Xvfb with openbox: a desktop-type window that stays below a normal one,
// paused by a window covering all but an 80 px bottom band, not by one leaving a 9 px gap.
TEST(DeskWallpaperOnX, DesktopWindowBelowOthersPausedWhenCovered) {
  const std::string folder = std::string(PYLONAR_SHOTS) + "/wallpaper";
  auto run = Tests::RunOnScreen(PYLONAR_WALLPAPER_DEMO, folder);
  if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
  ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
  std::map<std::string, std::string> facts;
  std::ifstream in(folder + "/wallpaper.txt");
  // Splits at the first '=' only, since the xprop output stored under `type` contains one of its
  // own. A key missing from the file reads as an empty string from the map, so its check fails
  // instead of throwing.
  for (std::string line; std::getline(in, line);)
    if (auto eq = line.find('='); eq != std::string::npos) facts[line.substr(0, eq)] = line.substr(eq + 1);
  EXPECT_NE(facts["type"].find("_NET_WM_WINDOW_TYPE_DESKTOP"), std::string::npos) << facts["type"];
  EXPECT_EQ(facts["below"], "1");
  EXPECT_EQ(facts["paused"], "1") << facts["covered"];
  EXPECT_EQ(facts["resumed"], "1") << facts["inside"];
  QImage shot(QString::fromStdString(folder + "/wallpaper.png"));
  ASSERT_FALSE(shot.isNull());
  EXPECT_EQ(shot.size(), QSize(1024, 768));
  // An evenly black screen would pass the size check; the number of colours shows that something
  // was painted.
  EXPECT_GT(Tests::Colours(shot, shot.rect()).size(), 20u) << "blank";
}
#endif

}  // namespace
}  // namespace Pylonar::UI
