// The adventure's records window in the program's own main window, on a private Xvfb screen
// with openbox: the adventure strip's party scene on the home screen opens it, its four pages
// and the windows its cards open (pets, tower, sets, quests) show; the looks page's adventure
// row opens it too once there is a hero. Screenshots are kept for a person to look at.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>

#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>

#include "main/app/program/play_run_wiring.h"
#include "main/app/program/program_window_test_support.h"
#include "main/base/prefs.h"
#include "main/base/storage.h"
#include "main/play/adventure/adv_game.h"
#include "main/play/adventure/adv_names.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/ui/play/adv_band.h"
#include "main/ui/play/adv_records.h"
#include "main/ui/play/adv_records_kit.h"
#include "main/ui/settings/pages/page_services.h"
#include "main/ui/settings/settings_window.h"
#include "main/ui/shell/main_window.h"
#include "testsupport/helpers.h"
#include "testsupport/qt_wait.h"

namespace Pylonar {
namespace {

using Tests::PumpUntil;

QImage Shot(const std::string& name) {
  QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
  std::filesystem::create_directories(PYLONAR_SHOTS);
  shot.save(QString::fromStdString(std::string(PYLONAR_SHOTS) + "/" + name + ".png"));
  return shot;
}

size_t Colours(const QImage& image, const QRect& region) {
  std::set<QRgb> seen;
  for (int y = region.top(); y <= region.bottom(); y += 2)
    for (int x = region.left(); x <= region.right(); x += 2) seen.insert(image.pixel(x, y) & 0xFFFFFF);
  return seen.size();
}

UI::Modal* Shown(const QString& objectName = {}) {
  for (auto* w : QApplication::topLevelWidgets())
    if (auto* m = dynamic_cast<UI::Modal*>(w);
        m && m->isVisible() && (objectName.isEmpty() || m->objectName() == objectName))
      return m;
  return nullptr;
}

UI::Modal* Topmost() { return dynamic_cast<UI::Modal*>(QApplication::activeModalWidget()); }

void Release(QWidget* w) {
  const QPointF at(w->width() / 2.0, w->height() / 2.0);
  for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    QMouseEvent e(type, at, w->mapToGlobal(at), Qt::LeftButton,
                  type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
  }
}

// Pixels of a region that differ between two pictures (every second one).
int Changed(const QImage& a, const QImage& b, const QRect& region) {
  int n = 0;
  for (int y = region.top(); y <= region.bottom(); y += 2)
    for (int x = region.left(); x <= region.right(); x += 2)
      n += (a.pixel(x, y) & 0xFFFFFF) != (b.pixel(x, y) & 0xFFFFFF);
  return n;
}

// The dialog's picture on the screen, once it has faded in and the screen shows it drawn (over
// `under`, the screen before it opened, when given).
QImage ShotOf(UI::Modal* m, const std::string& name, const QImage& under = {}) {
  QImage shot;
  PumpUntil([&] { return m->windowOpacity() >= 1.0; }, 3000);
  const bool drawn = PumpUntil(
      [&] {
        shot = Shot(name);
        const QRect place = m->frameGeometry().intersected(QRect(QPoint(0, 0), shot.size()));
        if (place.isEmpty() || Colours(shot, place) <= 20) return false;
        return under.isNull() || Changed(shot, under, place) > place.width() * place.height() / 64;
      },
      10000);
  EXPECT_TRUE(drawn) << name << ": blank";
  EXPECT_EQ(shot.size(), QSize(1024, 768)) << name;
  return shot;
}

// Releases on the page's tab and waits for the page.
void ShowPage(UI::Modal* records, int page) {
  for (auto* tab : records->findChildren<UI::AdvBox*>("advRecordTab"))
    if (tab->isVisible() && tab->property("page").toInt() == page && tab->Clickable()) Release(tab);
  auto* scroll = records->findChild<QScrollArea*>("advRecordScroll");
  PumpUntil([&] { return scroll->widget() && scroll->widget()->property("page").toInt() == page; }, 5000);
  Tests::PumpPosted();
}

Play::AdvState Hero() {
  Play::AdvState s;
  s.HeroClass = 1;
  s.HeroLevel = 42;
  s.Steps = 5200;
  s.Zone = 7;
  s.Ascended = true;
  s.Gold = 123456;
  s.Gems = 37;
  s.Kills = 4321;
  s.Pets = 0b1001;
  s.ActivePet = 0;
  s.EggTimers[5] = 120;
  s.Pieces = 0x1F | (0x3 << 5);
  s.Legends = 0b101;
  s.BestFloor = 60;
  s.Floor = 61;
  s.InTower = true;
  s.TowerOffers = {1, 4, 8};
  s.TowerUpgrades[2] = 3;
  s.QuestsDone = 0x3FF;
  s.MinutesByKind = {700, 3200, 20};
  s.JournalStart = 1'700'000'000'000;
  s.Journal = {{0, 1'700'100'000'000, 0, 0, 0}, {9, 1'700'200'000'000, 0, 0, 0}};
  Play::Item helmet;
  helmet.Slot = 1;
  helmet.Kind = 3;
  helmet.Region = 2;
  helmet.Rarity = 3;
  helmet.Power = 420;
  s.Gear[1] = helmet;
  s.Enhance[1] = 4;
  return s;
}

TEST(AdventureRecordsOnScreen, TheStripOpensTheRecordsWindowAndItsPagesAndWindowsShow) {
  for (const char* tool : {"openbox"})
    if (!Tests::FindTool(tool)) GTEST_SKIP() << "needs " << tool;
  Tests::XvfbDisplay x;
  std::string why;
  if (!x.Start("1024x768x24", &why)) GTEST_SKIP() << "Xvfb did not start: " << why;
  Tests::ChildProcess wm({"openbox", "--sm-disable"}, {{"DISPLAY", x.Name()}});
  ASSERT_TRUE(Tests::WaitForWindowManager(x.Name(), &why)) << why;
  // The screen for this test alone; Qt makes no GL context there (Mesa's software renderer,
  // which its probe loads and unloads, keeps a few bytes that the leak check would report).
  struct Screen {
    std::optional<std::string> display, platform;
    static std::optional<std::string> Get(const char* name) {
      const char* v = std::getenv(name);
      return v ? std::optional<std::string>(v) : std::nullopt;
    }
    static void Put(const char* name, const std::optional<std::string>& v) {
      if (v) ::setenv(name, v->c_str(), 1);
      else ::unsetenv(name);
    }
    explicit Screen(const std::string& on) : display(Get("DISPLAY")), platform(Get("QT_QPA_PLATFORM")) {
      ::setenv("DISPLAY", on.c_str(), 1);
      ::setenv("QT_QPA_PLATFORM", "xcb", 1);
      ::setenv("QT_XCB_GL_INTEGRATION", "none", 1);
    }
    ~Screen() {
      ::unsetenv("QT_XCB_GL_INTEGRATION");
      Put("DISPLAY", display);
      Put("QT_QPA_PLATFORM", platform);
    }
  } screen(x.Name());
  Base::Prefs::SetString(UI::Look::DesignKey, Play::AdventureDesign);
  Base::Prefs::SetNumber(UI::AdvRecord::PageKey, 0);
  // The hero's save, which the program's adventure reads from the data folder.
  Base::Storage::WriteFileAtomic(Base::Storage::DataFolder() / Play::AdvSaveFile::FileName,
                                 nlohmann::json{{"state", nlohmann::json::parse(Hero().ToJson())}}.dump());
  auto program = Tests::ProgramWindow::Start();
  ASSERT_NE(program.window, nullptr);
  program.window->setGeometry(10, 30, 1000, 720);

  // The party card's scene on the home screen.
  QWidget* scene = nullptr;
  ASSERT_TRUE(PumpUntil([&] {
    for (auto* band : program.window->findChildren<UI::AdvBand*>("advBand"))
      for (auto* w : band->findChildren<QWidget*>("advBandSceneArea"))
        if (w->isVisible()) scene = w;
    return scene != nullptr;
  })) << "no adventure strip on the home screen";
  // The party card around it opens the records window (its scene opens the play records).
  QWidget* party = scene;
  while (party && party->property("card").toString() != "party") party = party->parentWidget();
  ASSERT_NE(party, nullptr);

  bool pages = false;
  std::vector<std::string> windows;
  QTimer::singleShot(0, [&] {
    UI::Modal* records = nullptr;
    if (!PumpUntil([&] { return (records = Shown("advRecords")) != nullptr; }, 10000)) return;
    for (int page = 0; page < 4; ++page) {
      ShowPage(records, page);
      ShotOf(records, "adventure-records-page" + std::to_string(page));
    }
    pages = true;
    // The windows of the pages' cards, each over the records window.
    struct Opening {
      int page;
      const char* control;
      std::string shot;
    };
    for (const Opening& o : std::vector<Opening>{{0, "advPetCard", "adventure-pets"},
                                                 {0, "advTowerCard", "adventure-tower"},
                                                 {0, "advTalentCard", "adventure-talents"},
                                                 {0, "advDecoSummary", "adventure-decorations"},
                                                 {1, "advSetsOpen", "adventure-sets"},
                                                 {2, "advDexCardOpen", "adventure-collection"},
                                                 {3, "advQuestCountChip", "adventure-quests"}}) {
      ShowPage(records, o.page);
      QWidget* control = nullptr;
      for (auto* w : records->findChildren<QWidget*>(o.control))
        if (w->isVisible()) control = w;
      if (!control) continue;
      const QImage under = Shot("adventure-records-under");
      QTimer::singleShot(0, [&, o, under] {
        UI::Modal* over = nullptr;
        if (!PumpUntil([&] { return (over = Topmost()) != nullptr && over != records; }, 10000)) return;
        ShotOf(over, o.shot, under);
        windows.push_back(o.shot);
        over->Close(std::nullopt);
      });
      if (auto* button = qobject_cast<QPushButton*>(control))
        button->click();
      else
        Release(control);
    }
    records->Close(std::nullopt);
  });
  Release(party);
  EXPECT_TRUE(pages) << "the records window did not open from the strip";
  EXPECT_EQ(windows,
            (std::vector<std::string>{"adventure-pets", "adventure-tower", "adventure-talents", "adventure-decorations",
                                      "adventure-sets", "adventure-collection", "adventure-quests"}));
  EXPECT_FALSE(UI::AdvRecord::Showing());

  // The looks page's adventure row: with a hero, the records window.
  auto& services = *program.app->Settings()->Services();
  ASSERT_TRUE(services.openGame);
  bool fromLooks = false;
  QTimer::singleShot(0, [&] {
    UI::Modal* records = nullptr;
    if (!PumpUntil([&] { return (records = Shown("advRecords")) != nullptr; }, 10000)) return;
    fromLooks = true;
    records->Close(std::nullopt);
  });
  services.openGame(0, program.window);
  EXPECT_TRUE(fromLooks);
  Base::Prefs::SetString(UI::Look::DesignKey, UI::Look::DefaultDesign);
}

}  // namespace
}  // namespace Pylonar
