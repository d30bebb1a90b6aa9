#include "main/app/program/designs_wiring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

#include <QImage>
#include <QApplication>
#include <QLabel>
#include <QMouseEvent>

#include "main/base/prefs.h"
#include "main/ui/home/home_pane.h"
#include "main/ui/play/records_window.h"
#include "main/ui/settings/pages/page_services.h"
#include "main/ui/settings/settings_window.h"
#include "main/designs/design_registry.h"
#include "main/app/program/program_window_test_support.h"
#include "main/app/program/play_run_wiring.h"
#include "main/play/adventure/adv_sound.h"
#include "main/app/program/splash_wiring.h"
#include "main/designs/splash/design_news.h"
#include "main/designs/splash/state_scenes.h"
#include "main/designs/art/animal_art.h"
#include "main/designs/art/design_backdrop.h"
#include "main/designs/art/pixel_trip.h"
#include "main/designs/packs/theme_packs.h"
#include "main/designs/art/style_art.h"
#include "main/designs/registry/design_table.h"
#include "main/play/time/trip_tables.h"
#include "main/designs/connecting/designs.h"
#include "main/designs/seasonal/season_art.h"
#include "main/designs/seasonal/year_round_art.h"
#include "main/designs/connecting/connect_art.h"
#include "main/ui/hostlook/host_look.h"
#include "main/kit/dialog_test_support.h"
#include "main/kit/look.h"
#include "main/ui/play/trip_band.h"
#include "main/kit/theme_design.h"
#include "main/kit/ui.h"
#include "main/ui/shell/main_window_panels.h"
#include "main/ui/shell/main_window_title.h"
#include "testsupport/picture_check.h"
#include "testsupport/qt_wait.h"

namespace Pylonar {
namespace {

TEST(DesignsWiring, TheLookTheLooksPageAndTheConnectingCardKnowTheDesigns) {
  Base::Prefs::SetString(UI::Look::DesignKey, "camp");
  const ProgramDesigns designs;
  InstallDesigns(designs);
  EXPECT_EQ(UI::Look::CurrentDesign(), "camp") << "a chosen design is kept, not taken for an unknown one";
  EXPECT_TRUE(UI::ConnectArt::Current().HasStyleArt("camp"));
  EXPECT_EQ(designs.registry->All().size(), 41u);
  // December dates: the winter design is in season, the summer one is not.
  EXPECT_TRUE(designs.seasons->InSeasonOn("snow", 2026, 12, 28));
  EXPECT_TRUE(designs.seasons->InSeasonOn("snow", 2027, 2, 28));
  EXPECT_FALSE(designs.seasons->InSeasonOn("summer", 2026, 12, 28));
  EXPECT_FALSE(UI::Look::Designs().Known("Camp"));
  // The chosen design recolours the kit's tones; the default design keeps them.
  UI::Look camp("camp", UI::Look::Dark), plain(UI::Look::DefaultDesign, UI::Look::Dark);
  EXPECT_NE(camp.Resolve(UI::Ui::CardTone.argb), plain.Resolve(UI::Ui::CardTone.argb));
  EXPECT_EQ(plain.Resolve(UI::Ui::CardTone.argb), UI::Ui::CardTone.argb);
  auto play = ProgramPlay::Make();
  auto state = play->Packs().StateOf(Designs::PackTable::Adventure());
  EXPECT_EQ(state.total, 7);
  EXPECT_EQ(state.bytes, 4'540'340);
  EXPECT_FALSE(state.IsComplete());
  // The adventure's sound settings show the music pack's state from the same packs.
  const Play::AdvSound::PackState pack = play->AdventureSound().Pack();
  EXPECT_EQ(pack.total, 7);
  EXPECT_EQ(pack.bytes, 4'540'340);
  EXPECT_FALSE(pack.Complete());
  // Host cards follow each design's card style and protocol colours: gradient pairs in the two
  // paired designs, outlines in the trace design, the design's own fixed colours elsewhere.
  EXPECT_EQ(UI::HostLook::FamilyOf("sea"), UI::HostLook::Family::Gradient);
  EXPECT_EQ(UI::HostLook::FamilyOf("ribbons"), UI::HostLook::Family::Gradient);
  EXPECT_EQ(UI::HostLook::FamilyOf("trace"), UI::HostLook::Family::Outline);
  EXPECT_EQ(UI::HostLook::FamilyOf("camp"), UI::HostLook::Family::Default);
  Hosts::Host ssh;
  ssh.Protocol = Hosts::Protocol::SSH;
  EXPECT_EQ(UI::HostLook::Accent(ssh, "sea", UI::Look::Light).argb,
            *UI::Ui::ParseColour(UI::DesignNews::ProtocolColoursOf("sea", true)[3]));
  EXPECT_TRUE(UI::HostLook::CardOf(ssh, "ribbons", UI::Look::Dark).gradientFrom.has_value());
  EXPECT_TRUE(UI::HostLook::BadgeOf(Hosts::Host{}, "trace", UI::Look::Dark).outline.has_value());
  EXPECT_FALSE(UI::HostLook::BadgeOf(Hosts::Host{}, "trace", UI::Look::Dark).fill.has_value());
  EXPECT_EQ(UI::HostLook::ProtocolColour("neon", UI::Look::Dark, 1).argb,
            *UI::Ui::ParseColour(UI::DesignNews::ProtocolColoursOf("neon", false)[1]));
  UI::ConnectArt::Install(nullptr);
}

// The other seasonal designs are offered inside their windows only, and the looks page's tiles,
// the home band and the connecting card find their painters.
TEST(DesignsWiring, TheOtherSeasonalDesignsKeepTheirSeasonsAndHaveTheirPainters) {
  const ProgramDesigns designs;
  InstallDesigns(designs);
  using S2 = Designs::YearRoundArt;
  struct Case {
    const char* design;
    int month, day;
    bool in;
  } cases[] = {
      {S2::NewYear, 1, 1, true},     {S2::NewYear, 1, 31, true},    {S2::NewYear, 2, 1, false},
      {S2::NewYear, 12, 31, false},  {S2::February, 2, 14, true},   {S2::February, 2, 15, false},
      {S2::EarlyMarch, 3, 1, true},  {S2::EarlyMarch, 3, 14, true}, {S2::EarlyMarch, 3, 15, false},
      {S2::Spring, 3, 1, true},      {S2::Spring, 5, 31, true},     {S2::Spring, 6, 1, false},
      {S2::Summer, 6, 1, true},      {S2::Summer, 8, 31, true},     {S2::Summer, 9, 1, false},
      {S2::Autumn, 9, 1, true},      {S2::Autumn, 11, 30, true},    {S2::Autumn, 12, 1, false},
      {S2::Autumn, 8, 31, false},
  };
  for (const auto& k : cases)
    EXPECT_EQ(designs.seasons->InSeasonOn(k.design, 2027, k.month, k.day), k.in)
        << k.design << " " << k.month << "-" << k.day;
  for (const char* id : S2::Designs) {
    EXPECT_TRUE(Designs::StyleArt::HasMini(id)) << id;
    EXPECT_TRUE(Designs::StyleArt::HasBackdrop(id)) << id;
    EXPECT_TRUE(UI::ConnectArt::Current().HasStyleArt(id)) << id;
    EXPECT_FALSE(Designs::StyleArt::Has(id)) << id << " is drawn directly, not as a style design";
  }
  UI::ConnectArt::Install(nullptr);
}

// The December designs dress the window: the Christmas design hangs a garland over the home page
// and puts a tree after the name, the winter design a snowflake and a snowman; other designs
// neither. Each change of design dresses the window again.
TEST(ProgramSeasonDress, TheChosenDecemberDesignDressesTheHomePageAndTheTitle) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  Base::Prefs::SetString(UI::ThemeDesign::OverrideKey, "garland:01-01~12-31,snow:01-01~12-31");
  Base::Prefs::SetString(UI::Look::DesignKey, Designs::SeasonArt::Christmas);
  auto program = Tests::ProgramWindow::Start();
  ASSERT_NE(program.window, nullptr);
  program.window->resize(1200, 800);
  auto strip = [&] { return program.window->findChild<QWidget*>("seasonStrip"); };
  auto& title = program.window->Title();
  ASSERT_EQ(UI::Look::Current()->Design(), Designs::SeasonArt::Christmas);
  ASSERT_TRUE(Tests::PumpUntil([&] { return strip() && strip()->isVisible() && strip()->width() > 100; }));
  EXPECT_EQ(title.Marks().size(), 1u);
  const QImage shot = program.window->grab().toImage();
  std::filesystem::create_directories("shots");
  shot.save("shots/season-dress-christmas.png");
  // The garland's bulbs show in the strip's place.
  const QRect place(strip()->mapTo(program.window, QPoint(0, 0)), strip()->size());
  int coloured = 0;
  for (int y = place.top(); y <= place.bottom(); ++y)
    for (int x = place.left(); x <= place.right(); ++x) coloured += shot.pixelColor(x, y).saturation() > 120;
  EXPECT_GT(coloured, 200);

  UI::Look::Set(Designs::SeasonArt::Winter, UI::Look::Dark);
  EXPECT_EQ(title.Marks().size(), 2u);
  EXPECT_TRUE(Tests::PumpUntil([&] { return strip() == nullptr; })) << "no garland in the winter design";
  program.window->grab().toImage().save("shots/season-dress-winter.png");
  UI::Look::Set(UI::Look::DefaultDesign, UI::Look::Dark);
  EXPECT_TRUE(title.Marks().empty());
  // The looks page's tiles of the two designs show their small backdrop; a plain tile nothing.
  struct Drawn {
    int coloured = 0, any = 0;
  };
  const auto tileOf = [](const char* design) {
    Designs::DesignMini tile(design, false);
    tile.resize(120, 70);
    QImage drawn(tile.size(), QImage::Format_ARGB32);
    drawn.fill(Qt::transparent);
    tile.render(&drawn, QPoint(), QRegion(), QWidget::DrawChildren);
    Drawn n;
    for (int y = 0; y < drawn.height(); ++y)
      for (int x = 0; x < drawn.width(); ++x) {
        if (qAlpha(drawn.pixel(x, y)) == 0) continue;
        ++n.any;
        n.coloured += drawn.pixelColor(x, y).saturation() > 120;
      }
    return n;
  };
  EXPECT_GT(tileOf(Designs::SeasonArt::Christmas).coloured, 40) << "the garland's bulbs in the tile";
  EXPECT_GT(tileOf(Designs::SeasonArt::Winter).any, 40) << "the snow in the tile";
  EXPECT_EQ(tileOf(UI::Look::DefaultDesign).any, 0);
  Base::Prefs::SetString(UI::ThemeDesign::OverrideKey, "");
}

// Another season's design opens the home page with a band of its backdrop and puts its marks
// after the name; leaving it takes both away.
TEST(ProgramSeasonDress, TheOtherSeasonalDesignsDressTheHomePageAndTheTitle) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  using S2 = Designs::YearRoundArt;
  Base::Prefs::SetString(UI::ThemeDesign::OverrideKey, "summer:01-01~12-31,drift:01-01~12-31");
  Base::Prefs::SetString(UI::Look::DesignKey, S2::Summer);
  auto program = Tests::ProgramWindow::Start();
  ASSERT_NE(program.window, nullptr);
  program.window->resize(1200, 800);
  auto band = [&] { return program.window->findChild<QWidget*>("designBackdrop"); };
  auto& title = program.window->Title();
  ASSERT_EQ(UI::Look::Current()->Design(), S2::Summer);
  ASSERT_TRUE(Tests::PumpUntil([&] { return band() && band()->isVisible() && band()->width() > 100; }));
  EXPECT_EQ(title.Marks().size(), 2u) << "a daisy and a slice";
  const QImage shot = program.window->grab().toImage();
  std::filesystem::create_directories("shots");
  shot.save("shots/season-dress-summer.png");
  // The dark look's glowing dots show in the band's place.
  const QRect place(band()->mapTo(program.window, QPoint(0, 0)), band()->size());
  int glowing = 0;
  for (int y = place.top(); y <= place.bottom(); ++y)
    for (int x = place.left(); x <= place.right(); ++x) {
      const QColor c = shot.pixelColor(x, y);
      glowing += c.red() > 150 && c.green() > 120 && c.blue() < 140;
    }
  EXPECT_GT(glowing, 20);

  UI::Look::Set(S2::Autumn, UI::Look::Dark);
  EXPECT_EQ(title.Marks().size(), 2u);
  EXPECT_TRUE(Tests::PumpUntil([&] { return band() != nullptr && band()->isVisible(); }));
  program.window->grab().toImage().save("shots/season-dress-autumn.png");
  UI::Look::Set(UI::Look::DefaultDesign, UI::Look::Dark);
  EXPECT_TRUE(title.Marks().empty());
  EXPECT_TRUE(Tests::PumpUntil([&] { return band() == nullptr; })) << "no band in the default design";
  Base::Prefs::SetString(UI::ThemeDesign::OverrideKey, "");
}

// The travel scene's vehicles and landmarks are looked up by the trip's own identifiers.
// The home page names the running version while a required update is known; the checker's
// change, raised on its own thread, brings the card and takes it away again.
TEST(ProgramVersionCard, TheHomePageNamesTheVersionWhileARequiredUpdateIsKnown) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  auto program = Tests::ProgramWindow::Start();
  ASSERT_NE(program.window, nullptr);
  program.window->resize(1200, 800);
  auto card = [&]() -> QWidget* {
    for (QWidget* w : program.window->findChildren<QWidget*>("homeVersionCard"))
      if (!w->isHidden()) return w;
    return nullptr;
  };
  // The page the application set (the pane has no meta-object of its own to look it up by).
  auto* home = static_cast<UI::HomePane*>(program.window->Panels().HomePane());
  ASSERT_NE(home, nullptr);
  ASSERT_EQ(home->objectName(), "homePane");
  EXPECT_EQ(card(), nullptr) << "the program's own checker knows no required update";
  std::atomic<bool> required = false;
  boost::signals2::signal<void()> changed;
  AttachVersionCard(home, [&required] { return required.load(); }, changed);
  EXPECT_EQ(card(), nullptr);
  required = true;
  std::thread([&] { changed(); }).join();
  ASSERT_TRUE(Tests::PumpUntil([&] { return card() && card()->isVisible(); }));
  QStringList texts;
  for (QLabel* l : card()->findChildren<QLabel*>()) texts << l->text();
  EXPECT_TRUE(texts.join(' ').contains(QString::fromStdString(Base::Prefs::Version()))) << texts.join('|').toStdString();
  std::filesystem::create_directories("shots");
  program.window->grab().save("shots/home-version-card.png");
  required = false;
  std::thread([&] { changed(); }).join();
  EXPECT_TRUE(Tests::PumpUntil([&] { return card() == nullptr; }));
}

TEST(ProgramTripScene, TheSceneKnowsEveryMeansOfTravelAndCityOfTheTrip) {
  using Play::Time::TripTables;
  ASSERT_EQ(Designs::PixelTripArt::ModeIds().size(), TripTables::Modes().size());
  for (size_t i = 0; i < TripTables::Modes().size(); ++i)
    EXPECT_EQ(Designs::PixelTripArt::ModeIds()[i], TripTables::Modes()[i].Id);
  ASSERT_EQ(Designs::PixelTripArt::CityIds().size(), TripTables::Cities().size());
  for (size_t i = 0; i < TripTables::Cities().size(); ++i)
    EXPECT_EQ(Designs::PixelTripArt::CityIds()[i], TripTables::Cities()[i].Id);
}

// The world-trip design opens the home page with the trip's band once the trip has drawn its
// first means of travel: the travel scene of the current leg over the pill; a press on the scene
// opens the trip's record. The pixel design puts its coin and hearts after the name in the
// title bar.
TEST(ProgramTripScene, TheWorldTripHomePageShowsItsBandWhichOpensTheRecordAndThePixelDesignItsMarks) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  auto program = Tests::ProgramWindow::Start();
  ASSERT_NE(program.window, nullptr);
  program.window->resize(1200, 800);
  auto band = [&] { return program.window->findChild<UI::TravelBand*>("travelBand"); };
  PlayTime& play = program.app->RunPlay()->Time();
  ASSERT_EQ(play.trip->CurrentState().Mode, -1);
  // Choosing the design as the looks page does: the setting, then the look.
  Base::Prefs::SetString(UI::Look::DesignKey, Designs::DesignTable::WorldTrip);
  UI::Look::Set(Designs::DesignTable::WorldTrip, UI::Look::Dark);
  // Choosing the design draws the first means of travel; the band follows.
  ASSERT_TRUE(Tests::PumpUntil([&] { return band() && band()->isVisible() && band()->width() > 100; }));
  ASSERT_GE(play.trip->CurrentState().Mode, 0);
  Play::Time::TravelScene* scene = band()->Scene();
  EXPECT_EQ(scene->height(), UI::TravelBand::SceneHeight);
  const QImage shot = program.window->grab().toImage();
  EXPECT_GT(scene->Repaints(), 0);
  std::filesystem::create_directories("shots");
  shot.save("shots/trip-band-home.png");
  EXPECT_EQ(scene->Picture().width(), (scene->width() + 2) / 3);
  const QRect place(scene->mapTo(program.window, QPoint(0, 0)), scene->size());
  std::set<QRgb> colours;
  for (int y = place.top(); y <= place.bottom(); y += 4)
    for (int x = place.left(); x <= place.right(); x += 4) colours.insert(shot.pixel(x, y));
  EXPECT_GT(colours.size(), 8u) << "a painted scene, not a blank band";
  EXPECT_TRUE(band()->Pill()->toolTip().contains(" | ")) << band()->Pill()->toolTip().toStdString();

  // A press on the scene opens the play records window of the trip.
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(40, 40), scene->mapToGlobal(QPointF(40, 40)), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(scene, &press);
  auto records = [] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* r = dynamic_cast<UI::RecordsWindow*>(w); r && r->isVisible()) return r;
    return static_cast<UI::RecordsWindow*>(nullptr);
  };
  ASSERT_TRUE(records());
  EXPECT_EQ(records()->Design(), Designs::DesignTable::WorldTrip);
  EXPECT_TRUE(records()->findChild<QWidget*>("playRecordsLegMap"));
  records()->close();
  Tests::PumpPosted();

  // The trip's record opens from the looks page's game progress.
  bool opened = false;
  Tests::OnNextDialog(
      [&](UI::Modal* m) {
        opened = m->objectName() == "tripRecord";
        EXPECT_NE(m->findChild<QWidget*>("tripRouteMap"), nullptr);
        EXPECT_NE(m->findChild<QWidget*>("tripHomePicker"), nullptr) << "the trip has not gone 1 km yet";
        Tests::PumpPosted();
        const QImage record = m->Content()->grab().toImage();
        record.save("shots/trip-record.png");
        EXPECT_TRUE(Tests::NotBlank(record));
      },
      50);
  ASSERT_TRUE((*program.app->Settings()->Services()).openGame);
  (*program.app->Settings()->Services()).openGame(2, program.window);
  EXPECT_TRUE(opened);

  UI::Look::Set(UI::Designs::Sprite, UI::Look::Dark);
  ASSERT_EQ(program.window->Title().Marks().size(), 2u);
  EXPECT_TRUE(Tests::PumpUntil([&] {
    auto* coin = program.window->findChild<QWidget*>("pixelCoin");
    return coin && coin->isVisible() && coin->width() == 20;
  }));
  program.window->grab().toImage().save("shots/pixel-design-home.png");
  UI::Look::Set(UI::Look::DefaultDesign, UI::Look::Dark);
  EXPECT_TRUE(program.window->Title().Marks().empty());
}

// The animal designs lay their backdrop behind the window's content and put their mark after
// the name in the home heading; a design without any backdrop hides the layer.
TEST(ProgramAnimalDesigns, TheDogDesignShowsItsBackdropAndMark) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  auto program = Tests::ProgramWindow::Start();
  ASSERT_NE(program.window, nullptr);
  program.window->resize(1200, 800);
  auto backdrop = [&] { return program.window->findChild<QWidget*>("animalBackdrop"); };
  ASSERT_NE(backdrop(), nullptr);
  EXPECT_FALSE(backdrop()->isVisible()) << "the default design paints nothing behind the window";
  Base::Prefs::SetString(UI::Look::DesignKey, Designs::AnimalArt::Dog);
  UI::Look::Set(Designs::AnimalArt::Dog, UI::Look::Dark);
  ASSERT_TRUE(Tests::PumpUntil([&] { return backdrop()->isVisible(); }));
  EXPECT_EQ(backdrop()->size(), program.window->RootWidget()->size());
  EXPECT_TRUE(Tests::PumpUntil([&] {
    auto* mark = program.window->findChild<QWidget*>("animalMark");
    return mark && mark->isVisible() && mark->width() == 38;
  }));
  const QImage shot = program.window->grab().toImage();
  std::filesystem::create_directories("shots");
  shot.save("shots/dog-design-home.png");
  EXPECT_TRUE(Tests::NotBlank(shot));
  UI::Look::Set(UI::Look::DefaultDesign, UI::Look::Dark);
  EXPECT_FALSE(backdrop()->isVisible());
}

// The design's backdrop runs on behind the home page and the saved-computers panel: hiding the
// layer changes what shows in both (the panel lays its band tone over it translucently). In the
// default design the page and the panel keep their fills.
TEST(ProgramAnimalDesigns, TheBackdropShowsBehindTheHomePageAndTheSavedComputers) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  auto program = Tests::ProgramWindow::Start();
  ASSERT_NE(program.window, nullptr);
  program.window->resize(1200, 800);
  auto* backdrop = program.window->findChild<QWidget*>("animalBackdrop");
  auto* home = program.window->findChild<UI::HomePane*>();
  auto* panel = program.window->findChild<QWidget*>("VaultPanel");
  ASSERT_TRUE(backdrop && home && panel);
  ASSERT_TRUE(Tests::PumpUntil([&] { return home->isVisible() && panel->isVisible() && panel->width() > 100; }));
  // The pixels of a pane that change when the layer behind goes.
  const auto behind = [&](QWidget* pane) {
    const QRect place(pane->mapTo(program.window, QPoint(0, 0)), pane->size());
    const bool shown = backdrop->isVisible();
    const QImage with = program.window->grab(place).toImage();
    backdrop->hide();
    const QImage without = program.window->grab(place).toImage();
    backdrop->setVisible(shown);
    int changed = 0;
    for (int y = 0; y < with.height(); ++y)
      for (int x = 0; x < with.width(); ++x) changed += with.pixel(x, y) != without.pixel(x, y);
    return changed;
  };
  UI::Look::Set(Designs::AnimalArt::Space, UI::Look::Dark);
  ASSERT_TRUE(Tests::PumpUntil([&] { return backdrop->isVisible(); }));
  std::filesystem::create_directories("shots");
  program.window->grab().toImage().save("shots/space-design-backdrop.png");
  EXPECT_GT(behind(home), 300) << "the stars behind the home page";
  EXPECT_GT(behind(panel), 50) << "the stars behind the saved computers";
  UI::Look::Set(Designs::AnimalArt::Cat, UI::Look::Light);
  ASSERT_TRUE(Tests::PumpUntil([&] { return backdrop->isVisible(); }));
  program.window->grab().toImage().save("shots/cat-light-design-backdrop.png");
  UI::Look::Set(UI::Look::DefaultDesign, UI::Look::Dark);
  ASSERT_TRUE(Tests::PumpUntil([&] { return !backdrop->isVisible(); }));
  EXPECT_EQ(behind(home), 0);
  EXPECT_EQ(behind(panel), 0);
}

// The glass design lays its diagonal gradient under the window's translucent panes: the home
// page's corners differ in it and match in the default design.
TEST(ProgramAnimalDesigns, TheGlassDesignsGradientLiesUnderThePanes) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  auto program = Tests::ProgramWindow::Start();
  ASSERT_NE(program.window, nullptr);
  program.window->resize(1200, 800);
  auto* home = program.window->findChild<UI::HomePane*>();
  ASSERT_NE(home, nullptr);
  ASSERT_TRUE(Tests::PumpUntil([&] { return home->isVisible() && home->width() > 400; }));
  // Two points of the page's empty lower part, at its left and right.
  const auto corners = [&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const QImage shot = program.window->grab().toImage();
    return std::pair{shot.pixelColor(500, 700), shot.pixelColor(1100, 700)};
  };
  auto [plainLeft, plainRight] = corners();
  EXPECT_EQ(plainLeft, plainRight);
  UI::Look::Set(Designs::DesignTable::Glass, UI::Look::Dark);
  QApplication::processEvents();
  auto [glassLeft, glassRight] = corners();
  EXPECT_NE(glassLeft, glassRight) << "the gradient runs across the page";
  std::filesystem::create_directories("shots");
  program.window->grab().toImage().save("shots/glass-design-home.png");
  UI::Look::Set(UI::Look::DefaultDesign, UI::Look::Dark);
}

// The colour designs without a painter scatter their motifs over the window's backdrop and
// their design tile: the night design's large star at the top right, the leaves design's leaf.
TEST(ProgramAnimalDesigns, TheColourDesignsMotifsLieOnTheBackdropAndTheTiles) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  auto program = Tests::ProgramWindow::Start();
  ASSERT_NE(program.window, nullptr);
  program.window->resize(1200, 800);
  auto* backdrop = program.window->findChild<QWidget*>("animalBackdrop");
  ASSERT_NE(backdrop, nullptr);
  // The spread of brightness in a box: a motif's edges against the smooth wash.
  const auto spread = [](const QImage& image, QRect box) {
    int low = 255, high = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
      for (int x = box.left(); x <= box.right(); ++x) {
        const int v = qGray(image.pixel(x, y));
        low = std::min(low, v);
        high = std::max(high, v);
      }
    return high - low;
  };
  struct Case {
    const char* design;
    QPoint motif;  // from the top right corner
  } cases[] = {{Designs::DesignTable::Stars, {80, 70}}, {Designs::DesignTable::Glyphs, {216, 60}}};
  std::filesystem::create_directories("shots");
  for (const Case& k : cases) {
    SCOPED_TRACE(k.design);
    UI::Look::Set(k.design, UI::Look::Dark);
    ASSERT_TRUE(Tests::PumpUntil([&] { return backdrop->isVisible(); }));
    const QImage shot = backdrop->grab().toImage();
    shot.save(QString("shots/motifs-%1.png").arg(k.design));
    const QPoint at(shot.width() - k.motif.x(), k.motif.y());
    EXPECT_GT(spread(shot, QRect(at - QPoint(8, 8), QSize(17, 17))), 40);
    Designs::DesignMini tile(k.design, false);
    tile.resize(120, 70);
    EXPECT_GT(spread(tile.grab().toImage(), QRect(30, 40, 50, 28)), 40) << "the tile's motifs";
  }
  UI::Look::Set(UI::Look::DefaultDesign, UI::Look::Dark);
}

// The blueprint design's marks (a revision stamp and a monitor sketch) follow the home page's
// heading; the plain design's heading has none.
TEST(ProgramDesignMarks, TheBlueprintDesignMarksTheHomeHeading) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  auto program = Tests::ProgramWindow::Start();
  ASSERT_NE(program.window, nullptr);
  program.window->resize(1200, 800);
  auto stamp = [&]() -> QWidget* {
    for (auto* heading : program.window->findChildren<QWidget*>("homeHeading"))
      if (auto* s = heading->findChild<QWidget*>("blueprintStamp"); s && s->isVisible()) return s;
    return nullptr;
  };
  UI::Look::Set(Designs::DesignTable::Blueprint, UI::Look::Dark);
  ASSERT_EQ(UI::Look::Current()->Design(), Designs::DesignTable::Blueprint);
  ASSERT_TRUE(Tests::PumpUntil([&] { return stamp() != nullptr; })) << "no stamp after the home heading";
  EXPECT_GT(stamp()->width(), 20);
  std::filesystem::create_directories("shots");
  const QImage shot = program.window->grab().toImage();
  shot.save("shots/blueprint-design-home.png");
  EXPECT_TRUE(Tests::NotBlank(shot));
  UI::Look::Set(UI::Look::DefaultDesign, UI::Look::Dark);
  EXPECT_TRUE(Tests::PumpUntil([&] { return stamp() == nullptr; })) << "the plain design kept the blueprint marks";
}

}  // namespace
}  // namespace Pylonar

namespace Pylonar {
// The start's splash takes the shot of the chosen design's scene only; the others follow once the
// UI thread is back, so that a try-out of another design from the settings still draws its scene.
TEST(StartSplash, TheChosenScenesShotComesFirstTheOthersOnceTheUiThreadIsBack) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int argc = 1;
  char name[] = "program_tests";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  InstallDesigns(ProgramDesigns());
  UI::Look::Set("bughunt", UI::Look::Dark);
  ASSERT_EQ(UI::Look::Current()->Design(), "bughunt");
  auto splash = ShowStartSplash();
  const auto first = UI::Splash::CurrentStateSnapshot();
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(first->bug.bug.isNull()) << "the chosen scene's shot before the splash";
  EXPECT_TRUE(first->fish.fish.isNull()) << "no other scene's shot before the splash";
  EXPECT_TRUE(Tests::PumpUntil([] { return !UI::Splash::CurrentStateSnapshot()->fish.fish.isNull(); }));
  EXPECT_FALSE(UI::Splash::CurrentStateSnapshot()->bug.bug.isNull());
  EndSplashes();
}
}  // namespace Pylonar
