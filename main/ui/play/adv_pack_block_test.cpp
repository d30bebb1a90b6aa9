#include "main/ui/play/adv_pack_block.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <thread>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include "main/base/lang.h"
#include "main/kit/kit_test_app.h"
#include "main/play/adventure/adv_sound.h"
#include "main/ui/play/adv_records.h"
#include "testsupport/test_env.h"

namespace Pylonar::UI {
namespace {

using Base::Lang;

struct PackBlockTest : ::testing::Test, Tests::WithKitApp {
  Play::AdvSound::PackState state{0, 7, false, false, 4'540'340};
  int fetched = 0;
  std::unique_ptr<Play::AdvSound> sound;
  std::unique_ptr<QWidget> block;

  void SetUp() override {
    Play::AdvSound::Neighbours h;
    h.packState = [this] { return state; };
    h.fetchPack = [this] { ++fetched; };
    sound = std::make_unique<Play::AdvSound>(Tests::MakeTempDir("pack-block"), nullptr, std::move(h));
    block.reset(AdvPackBlock::Make(*sound));
    block->show();
    Settle();
  }
  // The pack reports from a download thread; the block shows it once the UI thread runs.
  void Changed() {
    std::thread([this] { sound->PackChanged(); }).join();
    Settle();
  }
  // The posted refresh runs, and the parts it added show.
  static void Settle() {
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
  }
  template <typename W = QWidget>
  W* Shown(const char* name) {
    for (W* w : block->findChildren<W*>(name))
      if (!w->isHidden()) return w;
    return nullptr;
  }
  bool Empty() {
    for (QWidget* w : block->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
      if (!w->isHidden()) return false;
    return true;
  }
};

// Missing: a button naming the pack's size fetches it; while it downloads, how many files are
// here; after a failure a line and a button to try again; whole, nothing.
TEST_F(PackBlockTest, FollowsTheDownloadAndFetchesOnAPress) {
  auto* fetch = Shown<QPushButton>("advPackFetch");
  ASSERT_NE(fetch, nullptr);
  EXPECT_EQ(fetch->text().toStdString(), Lang::TrFormat("음악 팩 받기 ({0} MB)", "4.5"));
  fetch->click();
  EXPECT_EQ(fetched, 1);

  state.busy = true;
  state.have = 2;
  Changed();
  auto* progress = Shown<QLabel>("advPackProgress");
  ASSERT_NE(progress, nullptr);
  EXPECT_EQ(progress->text().toStdString(), Lang::TrFormat("음악 팩을 받는 중: {0}/{1}", 2, 7));
  EXPECT_EQ(Shown("advPackFetch"), nullptr);

  state.busy = false;
  state.failed = true;
  Changed();
  EXPECT_NE(Shown("advPackFailed"), nullptr);
  auto* retry = Shown<QPushButton>("advPackFetch");
  ASSERT_NE(retry, nullptr);
  EXPECT_EQ(retry->text().toStdString(), Lang::Tr("다시 시도"));
  retry->click();
  EXPECT_EQ(fetched, 2);

  state = {7, 7, false, false, 4'540'340};
  Changed();
  EXPECT_TRUE(Empty());
}

// The sound settings hold the block under their two switches; switching the music off empties it.
TEST_F(PackBlockTest, TheSoundSettingsHoldTheBlockUnderTheSwitches) {
  std::unique_ptr<QWidget> panel(AdvRecord::SoundPanel(*sound));
  panel->resize(420, panel->sizeHint().height());
  panel->show();
  Settle();
  auto* inner = panel->findChild<QWidget*>("advPackBlock");
  ASSERT_NE(inner, nullptr);
  auto visibleFetch = [&] {
    for (QPushButton* b : inner->findChildren<QPushButton*>("advPackFetch"))
      if (!b->isHidden()) return true;
    return false;
  };
  EXPECT_TRUE(visibleFetch());
  std::filesystem::create_directories(PYLONAR_SHOTS);
  panel->grab().save(PYLONAR_SHOTS "/adventure-sound-pack.png");
  panel->findChild<QCheckBox*>("advSoundMusic")->click();
  Settle();
  EXPECT_FALSE(sound->MusicOn());
  EXPECT_FALSE(visibleFetch());
}

// With the music off the block stays empty, whole pack or not; a hidden block no longer follows.
TEST_F(PackBlockTest, ShowsNothingWhileTheMusicIsOff) {
  sound->SetMusicOn(false);
  AdvPackBlock::Refresh(block.get());
  Settle();
  EXPECT_TRUE(Empty());
  sound->SetMusicOn(true);
  AdvPackBlock::Refresh(block.get());
  Settle();
  EXPECT_NE(Shown("advPackFetch"), nullptr);
  block->hide();
  state.busy = true;
  Changed();
  EXPECT_EQ(Shown("advPackProgress"), nullptr);
}

}  // namespace
}  // namespace Pylonar::UI
