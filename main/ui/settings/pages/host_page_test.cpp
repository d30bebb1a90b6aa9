// The host page over stand-in games and a stand-in display driver: the virtual display row
// and its driver installation, the master switch and what it hides, and the game list's
// pages, search, source filter, show switches and scan.
#include "main/ui/settings/pages/host_page.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include "main/base/prefs.h"
#include "main/serve/displays/virtual_monitor.h"
#include "main/serve/game_features/fps_cap.h"
#include "main/serve/game_features/game_features.h"
#include "main/serve/game_features/gpu_hold.h"
#include "main/serve/games/game_covers.h"
#include "main/ui/games/cover_picture.h"
#include "main/kit/dialog_test_support.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/kit/motion.h"
#include "main/ui/settings/pages/page_services.h"
#include "main/ui/settings/pages/pages_test_support.h"
#include "testsupport/qt_wait.h"

namespace Pylonar::UI {
namespace {

using Base::Prefs;
using Companion::Displays::VirtualMonitor;
using namespace Pylonar::Tests;

// Ids and folders count up from g0 and /games/0. Names are padded to two digits, so "game 03"
// matches a single game and text order equals index order up to 99.
std::vector<HostGame> Games(int n, const std::string& source = "steam") {
  std::vector<HostGame> out;
  for (int i = 0; i < n; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "Game %02d", i);
    out.push_back({"g" + std::to_string(i), name, source, "bin/game", "/games/" + std::to_string(i), false});
  }
  return out;
}

// Holds the page under test and the data its services stand on. The callbacks capture the fixture,
// so a test steers the page by changing games, found, driver or gpu and reads back what the page
// asked for in hides and installs.
class HostPageTest : public ::testing::Test, public Tests::WithKitApp {
 protected:
  // What the pages use of the program, as the settings window's opener hands it.
  std::shared_ptr<SettingsServices> services_ = std::make_shared<SettingsServices>();
  void SetUp() override {
    Motion::SetEnabled(false);
    auto s = std::make_shared<HostPageServices>();
    // Returns a copy on each call, so a change a test makes to the vector reaches the page the
    // next time it asks.
    s->games = [this] { return games; };
    // Records the call and also changes the stored game, so a page that reads the games again sees
    // the new state.
    s->setHidden = [this](const std::string& id, bool hidden) {
      hides.emplace_back(id, hidden);
      for (auto& g : games) {
        if (g.id == id) g.hidden = hidden;
      }
    };
    s->addGame = [this](const std::string& name, const std::string& path) {
      games.push_back({"added:" + name, name, "added", path, "", false});
    };
    s->scan = [this] { return found; };
    s->setGameFeatures = [](bool on) { Prefs::SetBool(Companion::GameFeatures::SettingKey, on); };
    s->virtualDisplayAvailable = [this] { return driver.load(); };
    // Counts the attempt before deciding its outcome, so failed installations are in installs too.
    // The driver becomes available on success alone; a returned text is the error and nullopt
    // means it worked.
    s->installVirtualDisplay = [this]() -> std::optional<std::string> {
      ++installs;
      if (installFails) return std::string("the driver did not install");
      driver = true;
      return std::nullopt;
    };
    s->gpuDriver = [this] { return gpu; };
    services_->host = s;
  }
  // The page goes first, while the members that the callbacks reach through the captured fixture
  // still exist.
  void TearDown() override { delete page_; }

  // Replaces the page with a new one over the same services. Widget pointers taken from the old
  // page dangle afterwards, so look them up again after each call.
  QWidget* Build(bool featuresOn = true) {
    // Written on every build, before the page exists: a rebuild turns the game features back on
    // unless the test passes false.
    Prefs::SetBool(Companion::GameFeatures::SettingKey, featuresOn);
    delete page_;
    page_ = HostPage::Build(With(services_));
    page_->resize(760, 2000);
    page_->show();
    PumpPosted();
    return page_;
  }
  QComboBox* Display() { return page_->findChild<QComboBox*>("hostVirtualDisplay"); }
  // The rows showing on the current page of the list, found anew on each call. Visibility is asked
  // relative to the page, so rows the page hides are left out whatever the state of the window.
  std::vector<QWidget*> Rows() {
    std::vector<QWidget*> out;
    for (auto* w : page_->findChildren<QWidget*>("hostGameRow")) {
      if (w->isVisibleTo(page_)) out.push_back(w);
    }
    return out;
  }
  QWidget* Pager() { return page_->findChild<QWidget*>("hostGamePager"); }
  // The named button must exist, as the lookup is not checked. A disabled button ignores click(),
  // so nothing would happen then.
  void Click(const char* name) {
    page_->findChild<QPushButton*>(name)->click();
    PumpPosted();
  }

  std::vector<HostGame> games;
  std::vector<std::pair<std::string, std::string>> found;
  std::vector<std::pair<std::string, bool>> hides;
  // Atomic, so the driver callbacks may run on another thread while the test body reads the
  // values.
  std::atomic<bool> driver{false};
  std::atomic<int> installs{0};
  // A plain bool, so change it only while no installation is running, as the driver test does.
  bool installFails = false;
  bool gpu = false;
  QWidget* page_ = nullptr;
};

TEST_F(HostPageTest, VirtualDisplayNeedsItsDriver) {
  // Without the driver a stored wish shows as off, and off never installs anything.
  Prefs::SetString(VirtualMonitor::WishSetting, VirtualMonitor::WishAlways);
  Build();
  EXPECT_EQ(ChosenKey(Display()), VirtualMonitor::WishOff);
  installFails = true;
  Build();
  EXPECT_EQ(installs.load(), 0) << "building the page installs nothing";

  // A failed installation shows why and stores off; a second change meanwhile is ignored.
  Choose(Display(), VirtualMonitor::WishAlways);
  // Sent while the first installation is still pending. Were it not ignored, installs would reach
  // 2 below.
  Choose(Display(), VirtualMonitor::WishAuto);
  auto* error = page_->findChild<TextBlock*>("hostVirtualDisplayError");
  // Choose returns before the installation has ended, so wait for both signs of the end: the error
  // showing and the box enabled again.
  ASSERT_TRUE(PumpUntil([&] { return error->isVisibleTo(page_) && Display()->isEnabled(); }, 5000));
  EXPECT_EQ(installs.load(), 1);
  EXPECT_EQ(error->FullText(), "the driver did not install");
  EXPECT_EQ(ChosenKey(Display()), VirtualMonitor::WishOff);
  // The setting held WishAlways from the start of the test, so this proves that the failure
  // overwrote it and did not just change the box.
  EXPECT_EQ(Prefs::GetString(VirtualMonitor::WishSetting, ""), VirtualMonitor::WishOff);

  // A successful one stores the choice, which the rebuilt page shows; going back to off
  // installs nothing more.
  installFails = false;
  Choose(Display(), VirtualMonitor::WishAuto);
  ASSERT_TRUE(PumpUntil([&] { return Prefs::GetString(VirtualMonitor::WishSetting, "") == VirtualMonitor::WishAuto; }, 5000));
  // One failed attempt and one that worked.
  EXPECT_EQ(installs.load(), 2);
  EXPECT_FALSE(error->isVisibleTo(page_));
  Build();
  EXPECT_EQ(ChosenKey(Display()), VirtualMonitor::WishAuto);
  // With the driver gone again, choosing off must still leave the count at 2.
  driver = false;
  Choose(Display(), VirtualMonitor::WishOff);
  EXPECT_EQ(Prefs::GetString(VirtualMonitor::WishSetting, ""), VirtualMonitor::WishOff);
  EXPECT_EQ(installs.load(), 2);
}

TEST_F(HostPageTest, MasterSwitchHidesTheGameRowsAndList) {
  games = Games(3);
  Build(false);
  auto* list = page_->findChild<QWidget*>("hostGameList");
  EXPECT_FALSE(list->isVisibleTo(page_));
  // The display row does not depend on the master switch.
  EXPECT_TRUE(Display()->isVisibleTo(page_));
  Switch* master = NamedIn<Switch>(page_, Tr("게임 기능 켜기"));
  Switch* cap = NamedIn<Switch>(page_, Tr("게임 화면 빈도 맞추기"));
  ASSERT_TRUE(master && cap);
  EXPECT_FALSE(cap->isVisibleTo(page_));
  master->SetOn(true);
  PumpPosted();
  EXPECT_TRUE(Prefs::GetBool(Companion::GameFeatures::SettingKey, false));
  // The same list widget as before: the switch shows it in place, without a rebuild.
  EXPECT_TRUE(list->isVisibleTo(page_));
  EXPECT_TRUE(cap->isVisibleTo(page_));
  EXPECT_EQ(Rows().size(), 3u);

  // The GPU row is there only with the driver's interface.
  auto gpuRows = [&] {
    // Each comparison adds 0 or 1, so a row built twice would be noticed as well.
    int n = 0;
    for (auto* sw : AllOf<Switch>(page_)) n += sw->accessibleName() == Tr("게임을 외장 GPU에 붙잡기");
    return n;
  };
  EXPECT_EQ(gpuRows(), 0);
  gpu = true;
  Build();
  EXPECT_EQ(gpuRows(), 1);
}

TEST_F(HostPageTest, GameListPagesSearchAndSources) {
  games = Games(10);
  Build();
  EXPECT_EQ(Rows().size(), 10u);
  EXPECT_FALSE(Pager()->isVisibleTo(page_)) << "ten games fit one page";

  games = Games(11);
  // A game hidden from the devices keeps its place in the list: all eleven count, which leaves
  // exactly one for the second page.
  games[1].hidden = true;
  Build();
  EXPECT_TRUE(Pager()->isVisibleTo(page_));
  // The page as it shows (kept beside the test for a look): a list of rows, not blank.
  page_->resize(760, 1400);
  PumpPosted();
  const QImage shot = Render(page_);
  shot.save("host_page_games.png");
  const QRect list = page_->findChild<QWidget*>("hostGameList")->geometry();
  EXPECT_GT(list.height(), 400);
  std::set<QRgb> colours;
  // Every seventh pixel each way is enough: 760 by 1400 pixels give 109 by 200 samples. A page
  // that failed to draw would have just a few distinct colours.
  for (int y = 0; y < shot.height(); y += 7) {
    for (int x = 0; x < shot.width(); x += 7) colours.insert(shot.pixel(x, y));
  }
  EXPECT_GT(colours.size(), 20u) << "not blank";
  Click("hostGameNext");
  ASSERT_EQ(Rows().size(), 1u);
  EXPECT_EQ(Rows()[0]->accessibleName(), "Game 10");
  // Typing returns to the first page.
  page_->findChild<QLineEdit*>("hostGameSearch")->setText("Game");
  PumpPosted();
  // All eleven names match, so ten rows mean the first page; staying on the second would show one.
  EXPECT_EQ(Rows().size(), 10u);
  page_->findChild<QLineEdit*>("hostGameSearch")->setText("game 03");
  PumpPosted();
  // The names are written "Game", so the search ignores case.
  ASSERT_EQ(Rows().size(), 1u);
  // The folder and the launch text are searched too.
  page_->findChild<QLineEdit*>("hostGameSearch")->setText("/GAMES/1");
  PumpPosted();
  EXPECT_EQ(Rows().size(), 2u) << "/games/1 and /games/10";
  page_->findChild<QLineEdit*>("hostGameSearch")->setText("");
  PumpPosted();

  // The source filter offers the sources present, in their order; a source that is gone
  // falls back to all.
  games.push_back({"e1", "Epic one", "epic", "/opt/epic/one", "", false});
  games.push_back({"x1", "Odd one", "somewhere", "", "", false});
  Build();
  auto* source = page_->findChild<QComboBox*>("hostGameSource");
  // The entry for all sources, whose key is empty, then steam, epic and the unknown source, which
  // gets a label instead of its raw name.
  ASSERT_EQ(source->count(), 4);
  EXPECT_EQ(source->itemData(1).toString(), "steam");
  EXPECT_EQ(source->itemData(2).toString(), "epic");
  EXPECT_EQ(source->itemText(3), Tr("프로그램 추가"));
  Choose(source, "epic");
  PumpPosted();
  PumpPosted();
  ASSERT_EQ(Rows().size(), 1u);
  // The last but one is "Epic one", the single game of the chosen source.
  games.erase(games.end() - 2);
  // Typing makes the page look at the games again. No "Game NN" has the letter o in its name, path
  // or folder, so "Odd one" is the sole match, and it would be missing under any leftover filter.
  page_->findChild<QLineEdit*>("hostGameSearch")->setText("o");
  PumpPosted();
  EXPECT_EQ(ChosenKey(source), "");
  ASSERT_EQ(Rows().size(), 1u) << "all sources again: Odd one";

  // A show switch hides the game from the devices without leaving the list.
  Switch* show = NamedIn<Switch>(page_, "Odd one");
  ASSERT_TRUE(show);
  show->SetOn(false);
  EXPECT_EQ(hides, (std::vector<std::pair<std::string, bool>>{{"x1", true}}));
  PumpPosted();
  EXPECT_EQ(Rows().size(), 1u);

  games.clear();
  Build();
  EXPECT_FALSE(Pager()->isVisibleTo(page_));
  EXPECT_TRUE(Rows().empty());
}

TEST_F(HostPageTest, ScanAddsWhatThePersonChecks) {
  found = {{"Found game", "/mnt/games/found/found.exe"}};
  Build();
  Click("hostGameScan");
  ASSERT_TRUE(PumpUntil([&] { return !page_->findChildren<QCheckBox*>("hostFoundGame").isEmpty(); }, 5000));
  // Checking the box is enough to add the game; there is no button to confirm, and the list
  // follows without a rebuild.
  page_->findChildren<QCheckBox*>("hostFoundGame")[0]->setChecked(true);
  PumpPosted();
  ASSERT_EQ(games.size(), 1u);
  EXPECT_EQ(games[0].name, "Found game");
  EXPECT_EQ(Rows().size(), 1u);

  found.clear();
  Click("hostGameScan");
  auto* status = page_->findChild<TextBlock*>("hostGameStatus");
  ASSERT_TRUE(PumpUntil([&] { return status->FullText() == Tr("새로 찾은 게임이 없습니다."); }, 5000));
}

TEST_F(HostPageTest, ARowOpensItsDetailsExceptFromItsSwitch) {
  games = Games(2);
  // The page is built from this same object, so callbacks replaced here take effect with the next
  // Build.
  auto& s = *services_->host;
  s.readCover = [](const std::string& id) -> std::optional<std::string> {
    if (id != "g1") return std::nullopt;
    // Two to three, the shape of the 24 by 36 cell it is shown in.
    QImage img(60, 90, QImage::Format_RGB32);
    img.fill(Qt::darkCyan);
    QByteArray out;
    QBuffer b(&out);
    b.open(QIODevice::WriteOnly);
    img.save(&b, "JPEG");
    return out.toStdString();
  };
  int refetches = 0;
  s.coversEnabled = [] { return true; };
  s.refetchCovers = [&] { ++refetches; };
  Build();
  ASSERT_EQ(Rows().size(), 2u);
  // A stored cover shows as a narrow picture; without one the row shows the source's glyph.
  auto cover = [&](int i) { return Rows()[i]->findChild<CoverPicture*>("hostGameCover"); };
  EXPECT_TRUE(cover(0)->Picture().isNull());
  EXPECT_EQ(cover(0)->size(), QSize(36, 36));
  EXPECT_FALSE(cover(1)->Picture().isNull());
  EXPECT_EQ(cover(1)->size(), QSize(24, 36));

  // A click on the card opens the game's details.
  QString title;
  OnNextDialog([&](Modal* m) { title = m->objectName() + ":" + m->findChild<TextBlock*>()->FullText(); }, 5);
  ClickOn(Rows()[1]);
  ASSERT_TRUE(PumpUntil([&] { return !title.isEmpty(); }, 5000));
  EXPECT_TRUE(title.startsWith("gameDetails:")) << title.toStdString();
  // A click on its show switch does not, even when the card gets the release.
  bool opened = false;
  OnNextDialog([&](Modal*) { opened = true; }, 5);
  auto* show = Rows()[0]->findChild<Switch*>("hostGameShow");
  // The middle of the switch in the row's coordinates, as the events below go straight to the row.
  const QPointF at = show->mapTo(Rows()[0], QPointF(show->width() / 2.0, show->height() / 2.0));
  for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    // The last button argument is the state after the event: left is held on the press, nothing on
    // the release.
    QMouseEvent e(type, at, Rows()[0]->mapToGlobal(at), Qt::LeftButton,
                  type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, {});
    QApplication::sendEvent(Rows()[0], &e);
  }
  ClickOn(show);
  // There is no condition to wait for when nothing should happen, so several rounds give a wrongly
  // opened dialog time to appear.
  for (int i = 0; i < 8; ++i) PumpPosted();
  EXPECT_FALSE(opened);
  // One entry: the events sent to the card did not turn the switch, the real click did.
  EXPECT_EQ(hides, (std::vector<std::pair<std::string, bool>>{{"g0", true}}));

  // The cover switch: off stores off; on again forgets failed lookups and fetches.
  Switch* covers = page_->findChild<Switch*>("hostGameCovers");
  ASSERT_TRUE(covers);
  covers->SetOn(false);
  // The fallback is the opposite of the expected value, here and after switching on, so a setting
  // that was never stored fails the check.
  EXPECT_FALSE(Prefs::GetBool(Games::GameCovers::LookupSetting, true));
  EXPECT_EQ(refetches, 0);
  covers->SetOn(true);
  EXPECT_TRUE(Prefs::GetBool(Games::GameCovers::LookupSetting, false));
  EXPECT_EQ(refetches, 1);
  s.coversEnabled = [] { return false; };
  Build();
  EXPECT_FALSE(page_->findChild<Switch*>("hostGameCovers"));
}

TEST(HostPageText, PathsAndSources) {
  struct Case {
    HostGame game;
    QString shown;
  };
  // An absolute path and a launcher address stay as they are despite the folder; a relative path
  // is joined to the folder, or left alone when there is none.
  const Case cases[] = {
      {{"a", "A", "steam", "/opt/games/a/run.sh", "/srv/a", false}, "/opt/games/a/run.sh"},
      {{"b", "B", "steam", "bin/b", "/srv/b", false}, "/srv/b/bin/b"},
      {{"c", "C", "epic", "com.epicgames.launcher://apps/c", "/srv/c", false}, "com.epicgames.launcher://apps/c"},
      {{"d", "D", "added", "d.x86_64", "", false}, "d.x86_64"},
  };
  for (const Case& c : cases) EXPECT_EQ(HostPage::LaunchPath(c.game), c.shown) << c.game.id;
  // The last three parts are kept: /srv/b/bin/b has four and loses srv, /b/bin/b has three and
  // stays whole. An address with a scheme is not shortened.
  EXPECT_EQ(HostPage::ShortPath("/srv/b/bin/b"), "…/b/bin/b");
  EXPECT_EQ(HostPage::ShortPath("/b/bin/b"), "/b/bin/b");
  EXPECT_EQ(HostPage::ShortPath("steam://run/1/2/3"), "steam://run/1/2/3");
  EXPECT_EQ(HostPage::SourceOrder("steam"), 0);
  EXPECT_EQ(HostPage::SourceOrder("added"), 6);
  // An unknown source sorts after all the known ones, games added by hand included.
  EXPECT_EQ(HostPage::SourceOrder(""), 7);
  EXPECT_EQ(HostPage::SourceColour("nowhere"), HostPage::SourceColour(""));
}

}  // namespace
}  // namespace Pylonar::UI
