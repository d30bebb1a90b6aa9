#include <gtest/gtest.h>

#include <QPainter>

#include "main/kit/controls.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/look.h"
#include "main/kit/ui.h"

namespace Pylonar::UI {
namespace {

using Tests::KitApp;

// A catalogue of one seasonal design, one out of season, with a roundness of 1.25.
class FakeDesigns : public DesignSource {
 public:
  bool Known(const std::string& d) override { return d == "default" || d == "round" || d == "winter"; }
  bool InSeason(const std::string& d) override { return d != "winter"; }
  std::map<std::string, std::string> Palette(const std::string& d, const std::string& scheme) override {
    if (d == "round" && scheme == Look::Light) return {{"#4C8DFF", "#10A050"}};
    return {};
  }
  double Roundness(const std::string& d) override { return d == "round" ? 1.25 : 1.0; }
  std::optional<DesignMark> MarkOf(const std::string& d) override {
    if (d != "round") return std::nullopt;
    DesignMark m;
    m.iconPath = ":/marks/round.svg";
    return m;
  }
};

class LookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KitApp();
    Look::SetDesignSource(std::make_shared<FakeDesigns>());
    Look::Reset();
    Look::Set("default", Look::Dark);
  }
  void TearDown() override { Look::SetDesignSource(nullptr); }
};

// The state marks follow the current design through the source.
TEST_F(LookTest, StateMarksFollowTheCurrentDesign) {
  EXPECT_FALSE(StateMark::Enabled());
  std::unique_ptr<QWidget> plain(StateMark::Dot(Ui::AccentTone, 8, true));
  EXPECT_EQ(plain->width(), 8) << "a dot without a design mark";
  Look::Set("round", Look::Dark);
  ASSERT_TRUE(StateMark::Current().has_value());
  EXPECT_EQ(StateMark::Current()->iconPath, ":/marks/round.svg");
  std::unique_ptr<QWidget> badge(StateMark::Dot(Ui::AccentTone, 8, true));
  EXPECT_EQ(badge->width(), 14) << "the design's badge at 1.7 times the size";
  Look::Set("default", Look::Dark);
  EXPECT_FALSE(StateMark::Current().has_value()) << "gone with the design";
  Look::SetDesignSource(nullptr);
  Look::Set("round", Look::Dark);
  EXPECT_FALSE(StateMark::Enabled()) << "no source, no marks";
}

TEST_F(LookTest, TonesResolvePerSchemeAndDesignKeepingAlpha) {
  struct Case {
    const char* design;
    const char* scheme;
    Tone tone;
    uint32_t want;
  } cases[] = {
      {"default", "dark", Ui::BackgroundTone, 0xFF111318},
      {"default", "light", Ui::BackgroundTone.WithAlpha(40), 0x28F4F5F8},  // light colour, alpha 40
      {"default", "light", Ui::AccentTone, 0xFF4C8DFF},                    // no table names it
      {"default", "contrast", Ui::BackgroundTone, 0xFF000000},
      {"default", "contrast", Ui::TextTone, 0xFFE8EAF0},                   // not remapped there
      {"default", "no-such-scheme", Ui::CardTone, 0xFF1F232B},             // read as dark
      {"round", "light", Ui::AccentTone.WithAlpha(0x80), 0x8010A050},      // the design's override first
      {"round", "light", Ui::TextTone, 0xFF1B1F27},                        // then the scheme's table
      {"default", "light", Tone::Fixed(0x7F123456), 0x7F123456},           // fixed tones ignore the look
  };
  for (const auto& c : cases) {
    Look::Set(c.design, c.scheme);
    EXPECT_EQ(Tone::Resolve(c.tone), c.want) << c.design << "/" << c.scheme << " " << std::hex << c.tone.argb;
  }
}

TEST_F(LookTest, SchemeTablesKeepTheirShape) {
  EXPECT_EQ(Look::SchemePalette(Look::Light).size(), 30u);
  EXPECT_EQ(Look::SchemePalette(Look::Dark2).size(), 19u);
  EXPECT_TRUE(Look::SchemePalette(Look::Dark).empty());
  // Tones the second dark scheme leaves alone, and those no scheme remaps.
  for (Tone t : {Ui::TextTone, Ui::SubTone, Ui::FaintTone, Ui::WarningTone, Ui::BodyTone})
    EXPECT_EQ(Look::SchemePalette(Look::Dark2).count(Look::KeyText(t.argb)), 0u);
  for (Tone t : {Ui::AccentTone, Ui::HighlightTone, Ui::OkTone, Ui::DangerTone, Ui::HintTone})
    EXPECT_EQ(Look::SchemePalette(Look::Light).count(Look::KeyText(t.argb)), 0u);
}

TEST_F(LookTest, SettingTheSameLookChangesNothing) {
  int raised = 0;
  auto c = Look::Changed().connect([&] { ++raised; });
  EXPECT_FALSE(Look::Set("default", "dark"));
  EXPECT_FALSE(Look::Set("default", "whatever"));  // also dark
  EXPECT_TRUE(Look::Set("default", "light"));
  EXPECT_EQ(raised, 1);
  EXPECT_EQ(Look::Previous()->Scheme(), "dark");
  c.disconnect();
}

TEST_F(LookTest, UnknownAndOutOfSeasonDesignsStartAsDefault) {
  Base::Prefs::SetString(Look::DesignKey, "from-a-newer-version");
  EXPECT_EQ(Look::CurrentDesign(), "default");
  EXPECT_EQ(Base::Prefs::GetString(Look::DesignKey, ""), "from-a-newer-version");
  Base::Prefs::SetString(Look::DesignKey, "winter");
  EXPECT_EQ(Look::CurrentDesign(), "default");
  EXPECT_EQ(Base::Prefs::GetString(Look::DesignKey, ""), "default");  // written back at start
  Base::Prefs::SetString(Look::DesignKey, "winter");
  LookFollow::Reapply();
  EXPECT_EQ(Look::Current()->Design(), "default");
  EXPECT_EQ(Base::Prefs::GetString(Look::DesignKey, ""), "winter");  // a re-read does not rewrite
}

// A card counts its paints and records the radius it painted with.
class CountingCard : public CardFrame {
 public:
  int paints = 0;
  double painted = 0;

 protected:
  void paintEvent(QPaintEvent* e) override {
    ++paints;
    painted = PaintedRadius();
    CardFrame::paintEvent(e);
  }
};

TEST_F(LookTest, LookChangeRepaintsOpenWidgetsAndScalesRadiiOnce) {
  LookWalk::Start();
  QWidget win;
  win.resize(200, 120);
  auto* card = new CountingCard;
  card->setParent(&win);
  card->radius = 8;
  card->setGeometry(10, 10, 150, 90);
  win.show();
  QApplication::processEvents();
  int before = card->paints;

  Look::Set("round", Look::Dark);
  QApplication::processEvents();
  EXPECT_GT(card->paints, before);
  EXPECT_DOUBLE_EQ(card->painted, 10.0);  // 8 x 1.25
  EXPECT_NE(QString::fromStdString(LookTheme::StyleSheet()).indexOf("border-radius: 10px"), -1);  // 8 x 1.25
  Look::Set("default", Look::Light);  // scale 1 again: back to 8, never 8 x 1.25 x 0.8 rounding drift
  QApplication::processEvents();
  EXPECT_DOUBLE_EQ(card->painted, 8.0);
  // Only the scheme changes: still a repaint, in the light card colour.
  before = card->paints;
  Look::Set("default", Look::Dark2);
  QApplication::processEvents();
  EXPECT_GT(card->paints, before);
  QImage img = Tests::Render(card);
  EXPECT_EQ(img.pixelColor(75, 45).rgb(), QColor(0x121317).rgb());
}

TEST_F(LookTest, FollowReReadsTheTimeOfDayModeOnly) {
  Base::Prefs::SetString(Base::Prefs::ThemeModeKey, Base::Prefs::LightMode);
  EXPECT_FALSE(LookFollow::Tick());  // a fixed mode is not followed by the timer
  Base::Prefs::SetString(Base::Prefs::ThemeModeKey, Base::Prefs::TimeOfDayMode);
  LookFollow::Tick();
  EXPECT_EQ(Look::Current()->Scheme(), Base::Prefs::ThemeMode());
  Base::Prefs::SetBool("lookLive", false);
  Look::Set("default", Base::Prefs::ThemeMode() == "dark" ? "light" : "dark");
  EXPECT_FALSE(LookFollow::Tick());
}

}  // namespace
}  // namespace Pylonar::UI
