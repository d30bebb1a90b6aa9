/*
 * Checks the seasonal notice from its keys and dates up to the drawn dialog. The fixture uses the
 * real design table for the seasons but replaces date, hosts, tiles and toast by its own members,
 * so each test picks a day and reads the effects. Posted dialogs are only collected, and the tests
 * that need a dialog build it directly. Several expectations rest on the seen setting, which the
 * fixture empties first.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QPushButton>

#include "main/base/prefs.h"
#include "main/designs/registry/design_table.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/motion.h"
#include "main/kit/theme_design.h"
#include "main/ui/tools/notes/season_notice.h"
#include "testsupport/picture_check.h"

namespace {
using namespace Pylonar;
using Base::Prefs;
using UI::SeasonNotice;
using Ids = std::vector<std::string>;

// Starts in dark mode, so that a design asking for the light palette makes a visible change.
struct SeasonTest : Tests::WithKitApp, ::testing::Test {
  SeasonTest() {
    Prefs::SetString(SeasonNotice::SeenKey, "");
    Prefs::SetString(UI::Look::DesignKey, UI::Look::DefaultDesign);
    Prefs::SetString(Prefs::ThemeModeKey, Prefs::DarkMode);
  }
  // The design table's season windows, as the program hands them over.
  std::shared_ptr<const UI::ThemeDesign> seasons = std::make_shared<const UI::ThemeDesign>(UI::ThemeDesign::Catalogue{
      [](const std::string& id) -> std::optional<UI::ThemeDesign::Window> {
        // An empty result marks a design as not seasonal; the notice then skips it, and its key is
        // the plain id.
        if (auto w = Designs::DesignTable::SeasonOf(id)) return UI::ThemeDesign::Window{w->first, w->second};
        return std::nullopt;
      },
      nullptr});
  SeasonNotice::Services Services() {
    SeasonNotice::Services s;
    s.seasons = seasons;
    s.hasHosts = [this] { return hosts; };
    s.today = [this] { return today; };
    s.currentDesign = [] { return std::string(UI::Look::DefaultDesign); };
    // Collected, not run, so the number of entries shows how many notices a check would open.
    s.post = [this](std::function<void()> f) { posted.push_back(std::move(f)); };
    s.tile = [](const std::string&, const QString& name, bool selected, std::function<void()> click) -> QWidget* {
      auto* b = new QPushButton(name);
      b->setCheckable(true);
      b->setChecked(selected);
      b->setMinimumSize(150, 90);
      // A checkable button flips its own state before this signal arrives. The dialog then sets
      // every tile explicitly, so a second click on the chosen one leaves it marked.
      QObject::connect(b, &QPushButton::clicked, [click] { click(); });
      return b;
    };
    s.select = [](QWidget* t, bool on) { static_cast<QPushButton*>(t)->setChecked(on); };
    s.applyLook = [this] { ++applied; };
    s.notify = [this](const QString& text, const QString&, const QString&, std::function<void()> run, int ms) {
      toasts.push_back(text.toStdString());
      // Kept so that a test can press the toast's action after the apply has returned.
      undo = std::move(run);
      toastMs = ms;
    };
    return s;
  }
  bool hosts = true;
  SeasonNotice::Date today{2026, 12, 1};
  std::vector<std::function<void()>> posted;
  std::vector<std::string> toasts;
  std::function<void()> undo;
  int applied = 0, toastMs = 0;
};

TEST_F(SeasonTest, SeasonKeysFollowTheWindowOverTheNewYear) {
  // The days of January and February belong to the winter that began the December before: 29
  // February 2028 gives 2027. "new-year" starts after New Year and keeps its own year, and "neon"
  // has no season, so its key carries none.
  struct Case {
    std::string id;
    SeasonNotice::Date day;
    std::string key;
  } cases[] = {
      {"snow", {2026, 12, 1}, "snow@2026"},      {"snow", {2027, 1, 15}, "snow@2026"},
      {"snow", {2027, 2, 28}, "snow@2026"},      {"snow", {2028, 2, 29}, "snow@2027"},
      {"garland", {2026, 12, 31}, "garland@2026"}, {"new-year", {2027, 1, 15}, "new-year@2027"},
      {"neon", {2026, 12, 1}, "neon"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SeasonNotice::SeasonKey(*seasons, c.id, c.day), c.key) << c.id << " " << c.day.year << "-" << c.day.month;
}

TEST_F(SeasonTest, NewDesignsAreOfferedOncePerSeason) {
  // The offered designs come in picker order, while the keys are written in the order of the
  // design table.
  struct Case {
    std::string seen;
    SeasonNotice::Date day;
    Ids offered;
    std::string seenAfter;
  } cases[] = {
      // 1 December: both winter designs, the earlier picker place first.
      {"", {2026, 12, 1}, {"garland", "snow"}, "garland@2026,snow@2026"},
      {"garland@2026,snow@2026", {2026, 12, 20}, {}, "garland@2026,snow@2026"},
      // 15 January: the winter season was announced in December; only the January design is new.
      {"garland@2026,snow@2026", {2027, 1, 15}, {"new-year"}, "snow@2026,new-year@2027"},
      {"snow@2026,new-year@2027", {2027, 2, 28}, {}, "snow@2026,new-year@2027"},
      // 29 February of a leap year lies in the winter that began the December before.
      {"snow@2026", {2028, 2, 29}, {"snow"}, "snow@2027"},
      // A common year's 1 March is past the winter: nothing seasonal but March's designs.
      {"candy@2027,spring@2027", {2027, 3, 1}, {}, "candy@2027,spring@2027"},
      // Empty entries and stray text read as fewer seen keys.
      {",,garland@2026,,junk", {2026, 12, 2}, {"snow"}, "garland@2026,snow@2026"},
      {"", {2026, 7, 4}, {"summer"}, "summer@2026"},
  };
  // Each case sets the whole setting, so they do not depend on each other. Where nothing is
  // offered, the setting must come back exactly as it was given.
  for (const auto& c : cases) {
    Prefs::SetString(SeasonNotice::SeenKey, c.seen);
    EXPECT_EQ(SeasonNotice::NewDesigns(*seasons, c.day, UI::Look::DefaultDesign), c.offered) << c.seen;
    EXPECT_EQ(Prefs::GetString(SeasonNotice::SeenKey, ""), c.seenAfter) << c.seen;
  }
}

TEST_F(SeasonTest, ASeasonalCurrentDesignRecordsTheSeasonsWithoutANotice) {
  // "spring" is itself seasonal, so nothing is offered, yet both winter keys are stored. The later
  // call with the default design therefore finds nothing new either.
  EXPECT_TRUE(SeasonNotice::NewDesigns(*seasons, {2026, 12, 1}, "spring").empty());
  EXPECT_EQ(Prefs::GetString(SeasonNotice::SeenKey, ""), "garland@2026,snow@2026");
  EXPECT_TRUE(SeasonNotice::NewDesigns(*seasons, {2026, 12, 1}, UI::Look::DefaultDesign).empty());
}

TEST_F(SeasonTest, CheckNeedsASavedHostAndShowsOnce) {
  hosts = false;
  // No window here and no hosts in the next call: both stop before the seasons are recorded, which
  // the still empty setting proves.
  SeasonNotice::Check(nullptr, Services());
  auto window = std::make_unique<QWidget>();
  SeasonNotice::Check(window.get(), Services());
  EXPECT_TRUE(posted.empty());
  EXPECT_EQ(Prefs::GetString(SeasonNotice::SeenKey, ""), "");
  hosts = true;
  SeasonNotice::Check(window.get(), Services());
  EXPECT_EQ(posted.size(), 1u);
  // The season was recorded by the check itself, so this one finds nothing new although the first
  // dialog was never run.
  SeasonNotice::Check(window.get(), Services());
  EXPECT_EQ(posted.size(), 1u);
}

TEST_F(SeasonTest, TheDialogOffersThreeAndTheChoiceIsAppliedWithUndo) {
  auto owner = std::make_unique<QWidget>();
  auto chosen = std::make_shared<std::string>();
  // The dialog takes the ids as they are, without asking whether they are in season, so winter and
  // summer designs can be mixed. Four go in and the limit leaves three tiles.
  std::unique_ptr<UI::Modal> m(SeasonNotice::Make(owner.get(), {"garland", "snow", "new-year", "summer"}, Services(), chosen));
  auto tiles = m->findChild<QWidget*>("seasonTiles")->findChildren<QPushButton*>();
  ASSERT_EQ(tiles.size(), 3);
  // Chosen before any click, matching the tile that starts out marked.
  EXPECT_EQ(*chosen, "garland");
  EXPECT_TRUE(tiles[0]->isChecked());
  EXPECT_EQ(m->findChild<QPushButton*>("season_summer"), nullptr);
  m->findChild<QPushButton*>("season_new-year")->click();
  EXPECT_EQ(*chosen, "new-year");
  EXPECT_FALSE(m->findChild<QPushButton*>("season_garland")->isChecked());
  EXPECT_TRUE(m->findChild<QPushButton*>("season_new-year")->isChecked());

  // A design made for the light palette switches the dark mode; undo restores both settings.
  Prefs::SetString(UI::Look::DesignKey, "spring");
  SeasonNotice::Apply("note", Services());
  EXPECT_EQ(Prefs::GetString(UI::Look::DesignKey, ""), "note");
  EXPECT_EQ(Prefs::GetString(Prefs::ThemeModeKey, ""), Prefs::LightMode);
  // Applying counts once and the undo once more, because each writes the settings and then
  // refreshes the look.
  EXPECT_EQ(applied, 1);
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toastMs, SeasonNotice::UndoMs);
  // Runs after the services passed to the apply are gone; the action works from its own copies of
  // them and of the old settings.
  undo();
  EXPECT_EQ(Prefs::GetString(UI::Look::DesignKey, ""), "spring");
  EXPECT_EQ(Prefs::GetString(Prefs::ThemeModeKey, ""), Prefs::DarkMode);
  EXPECT_EQ(applied, 2);
}

TEST_F(SeasonTest, TheNoticeIsDrawn) {
  UI::Motion::SetEnabled(false);  // drawn at once, without the opening fade
  std::unique_ptr<UI::Modal> m(SeasonNotice::Make(nullptr, {"garland", "snow"}, Services(), std::make_shared<std::string>()));
  m->show();
  // Layout and painting wait in the event queue, so they are handled before the picture is taken.
  QApplication::processEvents();
  QImage shot = Tests::Render(m.get());
  QDir().mkpath(PYLONAR_SHOTS);
  // Saved ahead of the checks, so the picture is there to look at when one of them fails.
  shot.save(QString(PYLONAR_SHOTS) + "/season-notice.png");
  EXPECT_TRUE(Tests::Grabbed(shot, m->size()));
  EXPECT_GE(m->width(), SeasonNotice::DialogWidth - 40);
  auto* text = m->findChild<QWidget*>("seasonText");
  ASSERT_NE(text, nullptr);
  EXPECT_TRUE(text->isVisible());
  m->Close(false);
  // The switch outlasts this test, so it is turned back on for those that follow.
  UI::Motion::SetEnabled(true);
}

}  // namespace
