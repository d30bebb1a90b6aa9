// The live wallpaper's supervision with a recording desktop side, offscreen, on the fake clock.
#include "main/ui/play/aquarium_wallpaper.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "main/base/app.h"
#include "main/base/prefs.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/screen_demo.h"
#include "main/ui/play/aquarium_view.h"
#include "testsupport/fake_clock.h"
#include "testsupport/test_env.h"

namespace Pylonar::UI {
namespace {

namespace fs = std::filesystem;
using Base::Prefs;

struct FakeDesk final : DeskWallpaper::Native {
  std::optional<std::string> block, pause;
  bool attachOk = true, attached = true;
  int attaches = 0;
  std::optional<std::string> BlockReason() override { return block; }
  std::optional<std::string> PauseReason(QWidget*) override { return pause; }
  QRect PrimaryMonitor() override { return QRect(0, 0, 320, 200); }
  bool Attach(QWidget*) override { return ++attaches, attachOk; }
  bool IsAttached(QWidget*) override { return attached; }
};

class DeskWallpaperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Tests::KitApp();
    fs::create_directories(Base::App::LogFolder());
    const fs::path save = Tests::MakeTempDir("wallpaper") / "fishing.json";
    std::ofstream(save) << R"({"fish":{"1":{"count":1,"best":10,"first":1}}})";
    DeskWallpaper::SetEnabled(false);
    Prefs::SetBool(DeskWallpaper::AskedKey, false);
    Prefs::SetBool(DeskWallpaper::SeaKey, true);
    DeskWallpaper::Install({std::make_shared<Play::Fish::FishGame>(save), desk_, [this](QWidget*) {
                              ++asked_;
                              return answer_;
                            }});
    connection_ = DeskWallpaper::Changed().connect([this] { ++changed_; });
  }
  void TearDown() override {
    DeskWallpaper::SetEnabled(false);
    DeskWallpaper::Install({});
  }
  Tests::ScopedFakeClock clock_;
  std::shared_ptr<FakeDesk> desk_ = std::make_shared<FakeDesk>();
  bool answer_ = false;
  int asked_ = 0, changed_ = 0;
  boost::signals2::scoped_connection connection_;
};

TEST_F(DeskWallpaperTest, AsksOnceDeclineStoresNothingAndToggleSwitchesOffWithoutAsking) {
  DeskWallpaper::Toggle(nullptr, false);
  EXPECT_EQ(asked_, 1);
  EXPECT_FALSE(DeskWallpaper::Enabled());
  EXPECT_TRUE(Prefs::GetBool(DeskWallpaper::SeaKey, true));  // the water was not stored either
  EXPECT_EQ(changed_, 0);

  answer_ = true;
  DeskWallpaper::Toggle(nullptr, false);
  EXPECT_TRUE(DeskWallpaper::Enabled());
  EXPECT_FALSE(Prefs::GetBool(DeskWallpaper::SeaKey, true));
  EXPECT_EQ(changed_, 1);
  ASSERT_NE(DeskWallpaper::View(), nullptr);  // shown at once, not after a period
  EXPECT_FALSE(DeskWallpaper::View()->Sea());

  DeskWallpaper::SetSea(true);
  EXPECT_TRUE(DeskWallpaper::View()->Sea());
  DeskWallpaper::Toggle(nullptr, true);
  EXPECT_FALSE(DeskWallpaper::Enabled());
  EXPECT_EQ(DeskWallpaper::Window(), nullptr);
  DeskWallpaper::Toggle(nullptr, true);
  EXPECT_EQ(asked_, 2);
  EXPECT_TRUE(DeskWallpaper::Enabled());
  // While off the water choice is not followed.
  DeskWallpaper::SetEnabled(false);
  DeskWallpaper::SetSea(false);
  EXPECT_TRUE(Prefs::GetBool(DeskWallpaper::SeaKey, true));
}

TEST_F(DeskWallpaperTest, BlockClosesThePauseKeepsTheWindowAndBothComeBackWithThePeriod) {
  DeskWallpaper::SetEnabled(true);
  QWidget* first = DeskWallpaper::Window();
  ASSERT_NE(first, nullptr);
  desk_->pause = "covered";
  clock_->Advance(DeskWallpaper::PeriodMs);
  EXPECT_TRUE(DeskWallpaper::View()->Paused());
  EXPECT_EQ(DeskWallpaper::Window(), first);
  const std::string paused = DeskWallpaper::Status();
  EXPECT_NE(paused.find("covered"), std::string::npos);
  desk_->pause.reset();
  clock_->Advance(DeskWallpaper::PeriodMs);
  EXPECT_FALSE(DeskWallpaper::View()->Paused());

  desk_->block = "remote";
  clock_->Advance(DeskWallpaper::PeriodMs);
  EXPECT_EQ(DeskWallpaper::Window(), nullptr);
  EXPECT_NE(DeskWallpaper::Status().find("remote"), std::string::npos);
  desk_->block.reset();
  clock_->Advance(DeskWallpaper::PeriodMs);
  EXPECT_NE(DeskWallpaper::Window(), nullptr);
  EXPECT_TRUE(DeskWallpaper::Enabled());
}

TEST_F(DeskWallpaperTest, AttachFailureSwitchesOffAndADesktopThatKeepsDroppingItStops) {
  desk_->attachOk = false;
  DeskWallpaper::SetEnabled(true);
  EXPECT_FALSE(DeskWallpaper::Enabled());
  EXPECT_EQ(changed_, 2);  // on, then off by itself
  EXPECT_EQ(DeskWallpaper::Window(), nullptr);

  desk_->attachOk = true;
  desk_->attached = false;
  DeskWallpaper::SetEnabled(true);
  clock_->Advance(10 * DeskWallpaper::PeriodMs);
  EXPECT_FALSE(DeskWallpaper::Enabled());
  EXPECT_LE(desk_->attaches, 1 + 3);  // not a new window every period
}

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
  for (std::string line; std::getline(in, line);)
    if (auto eq = line.find('='); eq != std::string::npos) facts[line.substr(0, eq)] = line.substr(eq + 1);
  EXPECT_NE(facts["type"].find("_NET_WM_WINDOW_TYPE_DESKTOP"), std::string::npos) << facts["type"];
  EXPECT_EQ(facts["below"], "1");
  EXPECT_EQ(facts["paused"], "1") << facts["covered"];
  EXPECT_EQ(facts["resumed"], "1") << facts["inside"];
  QImage shot(QString::fromStdString(folder + "/wallpaper.png"));
  ASSERT_FALSE(shot.isNull());
  EXPECT_EQ(shot.size(), QSize(1024, 768));
  EXPECT_GT(Tests::Colours(shot, shot.rect()).size(), 20u) << "blank";
}
#endif

}  // namespace
}  // namespace Pylonar::UI
