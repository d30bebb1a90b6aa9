// The looks page on the real settings store with a recording design registry and look share:
// designs out of season left out, a change applied or a restart asked, the look
// marked for the account when it cannot be shared, the font list with the installed Korean
// families and late download reports, and the play-flag table.
#include <gtest/gtest.h>

#include <filesystem>

#include <QComboBox>

#include "main/base/prefs.h"
#include "main/designs/art/sky_model.h"
#include "main/designs/design_registry.h"
#include "main/designs/splash/design_try.h"
#include "main/kit/app_fonts.h"
#include "main/kit/dialog_test_support.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/motion.h"
#include "main/kit/theme_design.h"
#include "main/ui/settings/pages/looks_page.h"
#include "main/ui/settings/pages/pages_test_support.h"
#include "platform/clock.h"
#include "testsupport/picture_check.h"
#include "testsupport/qt_wait.h"

namespace Pylonar::UI {
namespace {

using Base::Prefs;
using namespace Pylonar::Tests;

// Checks the looks page from the outside: the page tests build real widgets, find them by object
// name, click them and read back the preferences, the cards' selection and what the recording
// registry received. One RecordingDesigns object serves as both the design list and the look
// share, so a test can sign in halfway and see what was pushed. Preferences outlive a single test,
// so SetUp writes the starting values each time. Tests change services_ before they build the
// page, and queue a dialog's answer before the click that opens it. The flag table and the
// download reports need no page and run without the fixture.
TEST(PlayFlagTable, AGameIsListedWhenItsDesignIsOnOrItHasProgress) {
  using F = PlayProgress::Facts;
  // adventureStage starts at -1, so stage 0 already counts as progress, while the counters start
  // at 0 and need more. The last row mixes both reasons: the design lists the bug hunt and two
  // fossils list the fossil dig, giving true at positions 3 and 4.
  struct Case {
    F facts;
    std::array<bool, 5> flags;
  } cases[] = {
      {F{}, {false, false, false, false, false}},
      {F{.design = "adventure"}, {true, false, false, false, false}},
      {F{.adventureStage = 0}, {true, false, false, false, false}},
      {F{.design = "fishing"}, {false, true, false, false, false}},
      {F{.fishCaught = 1}, {false, true, false, false, false}},
      {F{.tripProgress = 0.01}, {false, false, true, false, false}},
      {F{.design = "bughunt", .fossilsFound = 2}, {false, false, false, true, true}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PlayProgress::Flags(c.facts), c.flags) << c.facts.design;
    // The empty braces make an array of five false values, so Any is expected to be false for the
    // first row alone.
    EXPECT_EQ(PlayProgress::Any(c.facts), (c.flags != std::array<bool, 5>{}));
  }
}

class RecordingDesigns : public Designs::DesignRegistry, public Designs::LookShare {
 public:
  std::vector<Designs::DesignInfo> All() override {
    // Only "night" carries the value "dark", and the tests expect choosing it to pull the mode to
    // dark. The season of "snow" is not set here; it comes from the catalogue in SetUp.
    return {{"default", "기본", 3, 0, std::nullopt}, {"night", "밤", 0, 1, std::string("dark")}, {"snow", "눈", 1, 2, std::nullopt}};
  }
  std::optional<std::string> WeatherDesign() override { return std::nullopt; }
  bool signedIn = false;
  std::vector<std::string> pushed;
  bool PushLook(const std::string& design, const std::string& mode, std::function<void()> done) override {
    // Refusing before anything is recorded tells the caller that the look could not be shared,
    // which is when the page must set its pending mark.
    if (!signedIn) return false;
    pushed.push_back(design + "/" + mode);
    // `done` runs before PushLook returns, so a test can check the result right after the click
    // without pumping events. It may be empty, and calling an empty std::function throws.
    if (done) done();
    return true;
  }
};

class LooksTest : public ::testing::Test, public Tests::WithKitApp {
 protected:
  // What the pages use of the program, as the settings window's opener hands it.
  std::shared_ptr<SettingsServices> services_ = std::make_shared<SettingsServices>();
  void SetUp() override {
    Motion::SetEnabled(false);
    // Both members share the fixture's one object. A test that replaces `designs` alone keeps this
    // object as the look share.
    services_->designs = designs_;
    services_->lookShare = designs_;
    services_->restart = [this] { ++restarts_; };
    // "snow" is a winter design.
    services_->seasons = std::make_shared<const ThemeDesign>(ThemeDesign::Catalogue{
        [](const std::string& id) -> std::optional<ThemeDesign::Window> {
          // The start is larger than the end, so the window runs over the turn of the year:
          // January falls inside it and July outside.
          if (id == "snow") return ThemeDesign::Window{1201, 228};
          return std::nullopt;
        },
        [](const std::string&) { return std::nullopt; }});
    Prefs::SetString(Look::DesignKey, Look::DefaultDesign);
    Prefs::SetThemeModeSetting(Prefs::LightMode);
    // With live looks on, a change is applied without a question; the restart test switches this
    // off before it builds its page.
    Prefs::SetBool(LooksPage::LiveKey, true);
    Prefs::SetBool(LooksPage::OwnKey, false);
    // The mark starts cleared, so a true value found later was set by the test's own action.
    Prefs::SetBool(LooksPage::SyncPendingKey, false);
    // The look in use is the process's: an earlier test's change of it does not carry over.
    Look::Reset();
  }
  // Runs while services_ and the counters the callbacks use still exist. Tests that build no page
  // leave the pointer null, and deleting null does nothing.
  void TearDown() override { delete page_; }
  // Cards are named by kind and id, such as "design_night" or "mode_dark". The result is null when
  // the page has no such card, as for a design out of season.
  LookCard* Card(const std::string& name) { return page_->findChild<LookCard*>(QString::fromStdString(name)); }
  std::shared_ptr<RecordingDesigns> designs_ = std::make_shared<RecordingDesigns>();
  int restarts_ = 0;
  QWidget* page_ = nullptr;
};

// The time is passed in, so the result does not depend on the day the test runs. Comparing whole
// vectors checks the order as well.
TEST_F(LooksTest, DesignsOutOfSeasonAreLeftOut) {
  auto ids = [this](int64_t ms) {
    std::vector<std::string> out;
    for (const auto& d : LooksPage::Designs(*services_, ms)) out.push_back(d.id);
    return out;
  };
  // 15 January 2026 and 15 July 2026, noon UTC.
  EXPECT_EQ(ids(1768478400000), (std::vector<std::string>{"default", "night", "snow"}));
  EXPECT_EQ(ids(1784116800000), (std::vector<std::string>{"default", "night"}));
}

TEST_F(LooksTest, ADarkDesignChosenInLightModeSwitchesTheModeAndIsMarkedWhenSignedOut) {
  page_ = LooksPage::Build(With(services_));
  ASSERT_NE(Card("design_night"), nullptr);
  EXPECT_TRUE(Card("design_default")->Selected());
  EXPECT_TRUE(Card("mode_light")->Selected());
  ClickOn(Card("design_night"));
  EXPECT_EQ(Prefs::GetString(Look::DesignKey, ""), "night");
  EXPECT_EQ(Prefs::GetString(Prefs::ThemeModeKey, ""), Prefs::DarkMode);
  EXPECT_TRUE(Card("design_night")->Selected());
  EXPECT_FALSE(Card("design_default")->Selected());
  EXPECT_TRUE(Card("mode_dark")->Selected()) << "the mode cards follow";
  EXPECT_FALSE(Card("mode_light")->Selected());
  EXPECT_TRUE(Prefs::GetBool(LooksPage::SyncPendingKey, false)) << "signed out: kept for the account";
  EXPECT_TRUE(designs_->pushed.empty());
  EXPECT_EQ(restarts_, 0);
  // The same card again does nothing.
  Prefs::SetBool(LooksPage::SyncPendingKey, false);
  // The mark was cleared just before as a probe: still signed out, a second run of the change
  // would set it again.
  ClickOn(Card("design_night"));
  EXPECT_FALSE(Prefs::GetBool(LooksPage::SyncPendingKey, false));

  // Signed in, a mode change is shared and nothing stays pending.
  designs_->signedIn = true;
  ClickOn(Card("mode_contrast"));
  // The push carries the whole look, not just what changed: the design stored earlier and the new
  // mode, as a single entry.
  EXPECT_EQ(designs_->pushed, std::vector<std::string>{"night/contrast"});
  // The fallback is the opposite of the expected value, so a missing key fails the check instead
  // of passing unnoticed.
  EXPECT_FALSE(Prefs::GetBool(LooksPage::SyncPendingKey, true));
}

// Each design card carries a try button: it plays the design's splash in the card's mode with
// the card's colours and leaves the chosen design alone.
TEST_F(LooksTest, TheTryButtonPlaysADesignWithoutChoosingIt) {
  std::vector<std::pair<std::string, std::string>> tried;
  DesignTry::ResetGate();
  // Both members are filled because an empty one would start the program's own splash or preview.
  // The first records the call and the second does nothing.
  services_->tryOut = {[&](const std::string& d, const DesignTry::Swatch& swatch, const std::string& m) {
                                              EXPECT_EQ(swatch, LooksPage::PreviewPalette(d, m));
                                              tried.emplace_back(d, m);
                                            },
                                            [](QWidget*, int, const std::string&, QColor, std::function<void()>) {}};
  page_ = LooksPage::Build(With(services_));
  auto buttons = page_->findChildren<QWidget*>("designTry");
  // The page lists designs by today's date, so "snow" comes and goes with the season and a fixed
  // count would fail for part of the year.
  EXPECT_EQ(size_t(buttons.size()), LooksPage::Designs(*services_, Sys::GetClock().UnixMs()).size());
  QWidget* night = nullptr;
  // The buttons all have the same object name, so the one for "night" is found through the parent
  // it shares with that design's card.
  for (auto* b : buttons)
    if (b->parentWidget()->findChild<LookCard*>("design_night")) night = b;
  ASSERT_NE(night, nullptr);
  ClickOn(night);
  ASSERT_EQ(tried.size(), 1u);
  // The stored mode is still light here; the try uses dark because that is the mode of this
  // design's card.
  EXPECT_EQ(tried[0], std::make_pair(std::string("night"), std::string(Prefs::DarkMode)));
  EXPECT_EQ(Prefs::GetString(Look::DesignKey, ""), Look::DefaultDesign);
}

// A painted design's card shows its small backdrop over the miniature, under its try button.
TEST_F(LooksTest, APaintedDesignsCardShowsItsSmallBackdrop) {
  struct WithSky : RecordingDesigns {
    std::vector<Designs::DesignInfo> All() override {
      return {{"default", "기본", 0, 0, std::nullopt}, {"sky", "하늘", 1, 1, std::nullopt}};
    }
  };
  services_->designs = std::make_shared<WithSky>();
  page_ = LooksPage::Build(With(services_));
  // Positions, the hit test and the grabbed picture below need a laid-out page, so it gets a fixed
  // size and is shown first.
  page_->resize(900, 1400);
  page_->show();
  LookCard* sky = Card("design_sky");
  ASSERT_NE(sky, nullptr);
  QWidget* tile = sky->parentWidget();
  auto* mini = tile->findChild<QWidget*>("designMini");
  ASSERT_NE(mini, nullptr);
  EXPECT_EQ(Card("design_default")->parentWidget()->findChild<QWidget*>("designMini"), nullptr);
  // Both points are mapped to the tile, so the comparison holds whatever the direct parents are:
  // the backdrop starts 7 pixels in from the card's left and top edges.
  EXPECT_EQ(mini->mapTo(tile, QPoint(0, 0)), sky->mapTo(tile, QPoint(7, 7)));
  EXPECT_EQ(mini->size(), QSize(126, 66));
  QWidget* button = tile->findChild<QWidget*>("designTry");
  ASSERT_NE(button, nullptr);
  QPoint over = button->mapTo(tile, button->rect().center());
  // childAt gives the topmost child at that point, so a backdrop stacked above the button would be
  // returned instead.
  EXPECT_EQ(tile->childAt(over), button) << "the try button stays on top";
  QImage shot = mini->grab().toImage();
  std::filesystem::create_directories("shots");
  shot.save("shots/looks_sky_mini.png");
  EXPECT_TRUE(Tests::NotBlank(shot));
  // The sky of the hour in the card's mode, from its top edge.
  uint32_t top = Designs::SkyModel::SkyAt(Designs::SkyModel::HourNow(), Look::Current()->IsLight()).Top;
  // Only the two topmost pixel rows are compared, since Top is the colour of the sky's upper edge.
  EXPECT_TRUE(Tests::RegionIs(shot, QRect(0, 0, shot.width(), 2), QColor::fromRgba(top)));
  ClickOn(sky);
  EXPECT_EQ(Prefs::GetString(Look::DesignKey, ""), "sky");
}

TEST_F(LooksTest, WithoutLiveLooksAChangeAsksToRestart) {
  Prefs::SetBool(LooksPage::LiveKey, false);
  page_ = LooksPage::Build(With(services_));
  int asked = 0;
  // The answer is queued before the click because the question is asked and closed within it:
  // `asked` is read on the next line. One handler answers one dialog, so the second change queues
  // its own.
  OnNextDialog([&](Modal* m) {
    ++asked;
    m->Close(true);
  });
  ClickOn(Card("mode_dark"));
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(restarts_, 1);
  EXPECT_EQ(Prefs::GetString(Prefs::ThemeModeKey, ""), Prefs::DarkMode);
  // The restart path marks the look for the account too, not only the live path.
  EXPECT_TRUE(Prefs::GetBool(LooksPage::SyncPendingKey, false));
  // Declined: stored, no restart.
  OnNextDialog([&](Modal* m) {
    ++asked;
    m->Close(false);
  });
  ClickOn(Card("mode_light"));
  EXPECT_EQ(asked, 2);
  // Still the one restart from the accepted question, although the new mode is already stored;
  // declining does not undo the choice.
  EXPECT_EQ(restarts_, 1);
  EXPECT_EQ(Prefs::GetString(Prefs::ThemeModeKey, ""), Prefs::LightMode);
}

TEST_F(LooksTest, OwnLookKeepsTheAccountsLookAndGivesItBack) {
  Prefs::SetString(Look::DesignKey, "night");
  Prefs::SetThemeModeSetting(Prefs::DarkMode);
  LooksPage::SetOwnLook(*services_, nullptr, true);
  // Switching the own look on saves the current design under the account's key. That copy is what
  // comes back below, after the design has been changed to "default".
  EXPECT_EQ(Prefs::GetString(LooksPage::AccountDesignKey, ""), "night");
  Prefs::SetString(Look::DesignKey, "default");
  LooksPage::SetOwnLook(*services_, nullptr, false);
  EXPECT_EQ(Prefs::GetString(Look::DesignKey, ""), "night");
  EXPECT_FALSE(Prefs::GetBool(LooksPage::OwnKey, true));
  // Nothing saved: only the flag changes.
  Prefs::SetString(LooksPage::AccountDesignKey, "");
  Prefs::SetString(Look::DesignKey, "default");
  LooksPage::SetOwnLook(*services_, nullptr, false);
  EXPECT_EQ(Prefs::GetString(Look::DesignKey, ""), "default");
}

TEST(FontDownload, AReportAfterTheEndChangesNothing) {
  FontSection::Download d;
  EXPECT_FALSE(d.Report(0.5));
  d.busy = true;
  EXPECT_TRUE(d.Report(0.256));
  // 0.256 is 25.6 percent, and the fraction is cut off, not rounded up to 26.
  EXPECT_EQ(d.percent, 25);
  EXPECT_TRUE(d.Report(7.0));
  // 7.0 would be 700 percent; the value is held at 100.
  EXPECT_EQ(d.percent, 100);
  d.busy = false;
  EXPECT_FALSE(d.Report(0.1));
  // The late report would have shown 10; it is refused and the last percentage stays.
  EXPECT_EQ(d.percent, 100);
}

TEST_F(LooksTest, TheFontListOffersTheInstalledKoreanFamilies) {
  QWidget* list = FontSection::List(services_, nullptr);
  auto* combo = list->findChild<QComboBox*>("fontInstalled");
  ASSERT_NE(combo, nullptr) << "fonts-nanum and fonts-noto-cjk are installed";
  QStringList items;
  for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
  EXPECT_TRUE(items.join("|").contains("Nanum")) << items.join("|").toStdString();
  EXPECT_FALSE(items.join("|").contains("DejaVu Sans Mono")) << "no Hangul";
  // Picking one stores it and asks to restart once; the same one again does nothing.
  int asked = 0;
  OnNextDialog([&](Modal* m) {
    ++asked;
    m->Close(false);
  });
  // A combo box signals only a real change of index, so this counts as a pick because the list
  // does not start on its first entry.
  combo->setCurrentIndex(0);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(Prefs::GetString(AppFonts::SettingKey, ""), std::string(AppFonts::InstalledPrefix) + items[0].toStdString());
  // The index is already 0, so nothing is signalled. No answer is queued for a second dialog
  // either.
  combo->setCurrentIndex(0);
  EXPECT_EQ(asked, 1);
  // The list was built without a dialog to own it and is not page_, so TearDown would not delete
  // it.
  delete list;
}

}  // namespace
}  // namespace Pylonar::UI
