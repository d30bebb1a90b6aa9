// The adventure card: its words and zone by milestone, what the 1080 x 1350 picture shows at
// the places its layout fixes, and the card window that saves it through the file picker it is
// given (read back and probed; cancelling changes nothing; a failure is told).
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <filesystem>

#include "main/play/adventure/adv_game.h"
#include "main/play/adventure/art/adv_sprites.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/ui/play/adv_card.h"
#include "main/ui/play/adv_card_test_kit.h"
#include "main/ui/play/adv_pick.h"
#include "main/ui/play/adv_test_game.h"
#include "testsupport/test_env.h"

namespace Pylonar::UI {
namespace {

using Moment = Play::AdvJournal::Moment;

// Takes one 8-bit channel of a 0xAARRGGBB colour: shift 0 is blue, 8 green, 16 red.
int Channel(QRgb c, int shift) { return (c >> shift) & 0xFF; }
// The colour of `top` at `alpha` over `under`, each channel.
bool Blend(QRgb got, uint32_t top, double alpha, uint32_t under, int tolerance = 3) {
  // Alpha is not compared. Gold at 0.55 over Back wants red 255 * 0.55 + 18 * 0.45 = 148.35, so
  // 146 to 151 pass at tolerance 3.
  for (int shift : {0, 8, 16}) {
    const double want = Channel(top, shift) * alpha + Channel(under, shift) * (1 - alpha);
    if (std::abs(Channel(got, shift) - want) > tolerance) return false;
  }
  return true;
}
// Counts the pixels equal in all 32 bits, alpha included. QRect's bottom and right are the last
// row and column inside the box, hence the <= in the loops.
int Exact(const QImage& img, const QRect& box, uint32_t colour) {
  int n = 0;
  for (int y = box.top(); y <= box.bottom(); ++y)
    for (int x = box.left(); x <= box.right(); ++x) n += img.pixel(x, y) == colour ? 1 : 0;
  return n;
}
// Both pictures must contain the whole box, since the same coordinates are read from each.
int Differing(const QImage& a, const QImage& b, const QRect& box) {
  int n = 0;
  for (int y = box.top(); y <= box.bottom(); ++y)
    for (int x = box.left(); x <= box.right(); ++x) n += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
  return n;
}
// Counts pixels within 40 of the colour in each channel, so that the softened edges of letters
// count too. At alpha 1 the colour underneath has no weight.
int Ink(const QImage& img, const QRect& box, uint32_t colour) {
  int n = 0;
  for (int y = box.top(); y <= box.bottom(); ++y)
    for (int x = box.left(); x <= box.right(); ++x) n += Blend(img.pixel(x, y), colour, 1, 0, 40) ? 1 : 0;
  return n;
}

// A hero whose level 42 and zone 3 differ from most milestone values below, so a text taken from
// the wrong source shows up.
Play::AdvState Hero() {
  Play::AdvState s;
  s.HeroClass = 1;
  s.HeroLevel = 42;
  s.Zone = 3;
  s.Steps = 90;
  s.QuestsDone = (int64_t{1} << 40) - 1;
  return s;
}

TEST(AdvCard, WordsAndZoneFollowTheMilestone) {
  auto s = Hero();
  struct Case {
    int kind;
    int64_t a, b, c;
    size_t figures;
    QString title, level, firstValue;
    int zone;
  };
  // The level comes from the moment where it holds one (12, 30, 20, 61), and from the hero where
  // it does not: kind 8 shows 42. Its 5000 minutes read as 83 hours 20 minutes, and legend 9 lies
  // in zone 9 / 2 = 4.
  const Case cases[] = {
      {0, 12, 3400, 2, 3, "1지역 초록 들판 정복", "레벨 12", "12", 0},
      {8, 5000, 777, 80, 3, "이야기의 끝", "레벨 42", "83시간 20분", 7},
      {12, 4, 30, 55, 3, "", "레벨 30", "4 / 8", 3},
      {17, 9, 20, 999, 2, "", "레벨 20", "20", 4},
      {19, 50, 61, 5000, 3, "탑 50층 도달", "레벨 61", "50", 4},
  };
  for (const auto& c : cases) {
    const auto w = AdvCard::WordsOf(s, Moment{c.kind, 1, c.a, c.b, c.c}, "", 0);
    EXPECT_EQ(w.Stats.size(), c.figures) << c.kind;
    // An empty title in a row means the title is not checked for that kind.
    if (!c.title.isEmpty()) {
      EXPECT_EQ(w.Title, c.title) << c.kind;
    }
    EXPECT_TRUE(w.Subtitle.startsWith(c.level)) << c.kind << ": " << w.Subtitle.toStdString();
    EXPECT_EQ(w.Stats[0].second, c.firstValue) << c.kind;
    EXPECT_EQ(AdvCard::ZoneOf(s, c.kind, c.a), c.zone) << c.kind;
  }
  EXPECT_EQ(AdvCard::ZoneOf(s, 17, 30), 7) << "legend zones stop at 7";
  EXPECT_EQ(AdvCard::ZoneOf(s, 18, 100), 1);
  EXPECT_EQ(AdvCard::ZoneOf(s, -1, 0), 3);
  s.InTower = true;
  s.Floor = 12;
  EXPECT_EQ(AdvCard::ZoneOf(s, -1, 0), 3);
  s.InTower = false;
  // The tower flag is cleared first, so only Ascended can move the zone from 3 to 7.
  s.Ascended = true;
  EXPECT_EQ(AdvCard::ZoneOf(s, -1, 0), 7);

  // The adventure now: time, level, completion; the save name before the hero line; no hero
  // class reads as class 0.
  Play::AdvState none;
  none.Steps = 90;
  const auto now = AdvCard::WordsOf(none, std::nullopt, "Mira", 1'700'000'000'000);
  EXPECT_EQ(now.Title, "지금의 모험");
  EXPECT_EQ(now.Stats[0].second, QString::fromStdString(Play::AdvGame::FormatDuration(90)));
  EXPECT_EQ(now.Subtitle, "Mira · 레벨 1 " + AdvPick::ClassName(0));
  EXPECT_FALSE(now.Date.isEmpty());
  // The moment's second field is its time; with 0 the date stays empty and does not fall back to
  // the current time passed in.
  EXPECT_TRUE(AdvCard::WordsOf(s, Moment{0, 0, 1, 1, 1}, "", 5).Date.isEmpty()) << "a silent milestone has no date";
  EXPECT_EQ(AdvCard::DateText(0, true), "—");
}

TEST(AdvCard, ThePictureShowsTheFrameRuleFadeAndPixelBlocks) {
  // Qt needs a running application before text can be drawn on an image.
  Tests::KitApp();
  auto s = Hero();
  const auto words = AdvCard::WordsOf(s, Moment{17, 0, 9, 20, 999}, "", 0);
  const QImage img = AdvCard::Render(s, 17, 9, words);
  ASSERT_EQ(img.size(), QSize(1080, 1350));
  EXPECT_EQ(img.dotsPerMeterX(), 3780);
  img.save(QString(PYLONAR_SHOTS) + "/adv-card-legend.png");
  EXPECT_EQ(img.pixel(5, 1345), AdvCard::Back) << "outside the frame, below the scene";
  // The frame: a 4-pixel gold stroke at 0.55 around x = 22 (below the scene), nothing outside.
  EXPECT_TRUE(Blend(img.pixel(22, 1000), AdvCard::Gold, 0.55, AdvCard::Back)) << std::hex << img.pixel(22, 1000);
  // The stroke covers x 20 to 23, so 17 checks the outside and 27 that the frame is not filled.
  EXPECT_EQ(img.pixel(17, 1000), AdvCard::Back);
  EXPECT_EQ(img.pixel(27, 1000), AdvCard::Back);
  // The rule at y 1196, from 72 to 1008.
  EXPECT_TRUE(Blend(img.pixel(540, 1196), AdvCard::Dim, 0.35, AdvCard::Back));
  // Four pixels above the rule and twelve left of its start, the background must be untouched.
  EXPECT_EQ(img.pixel(540, 1192), AdvCard::Back);
  EXPECT_EQ(img.pixel(60, 1196), AdvCard::Back);
  // The fade ends in the card's colour.
  EXPECT_TRUE(Blend(img.pixel(540, 799), AdvCard::Back, 1, 0, 4)) << std::hex << img.pixel(540, 799);
  // The sky is drawn in 10 x 10 blocks.
  for (int y = 100; y < 110; ++y)
    for (int x = 300; x < 310; ++x) ASSERT_EQ(img.pixel(x, y), img.pixel(300, 100)) << x << "," << y;
  // Two figures, centred at 72 + 234 and 72 + 702, values in gold; a silent moment has no date.
  EXPECT_DOUBLE_EQ(AdvCard::FigureX(0, 2), 306);
  // The 936 pixels between the margins split into two cells of 468, and a figure stands in the
  // middle of each.
  EXPECT_DOUBLE_EQ(AdvCard::FigureX(1, 2), 774);
  // Each box is 72 wide around its figure's centre: 270 + 36 = 306 and 738 + 36 = 774. The next
  // box surrounds 540, the middle of the card, which two figures must leave empty.
  EXPECT_GT(Ink(img, QRect(270, 1030, 72, 52), AdvCard::Gold), 20);
  EXPECT_GT(Ink(img, QRect(738, 1030, 72, 52), AdvCard::Gold), 20);
  EXPECT_EQ(Ink(img, QRect(500, 1030, 80, 52), AdvCard::Gold), 0) << "no third figure in the middle";
  // The moment's time is 0, so the strip where the date goes must hold no text in the date's
  // colour.
  EXPECT_EQ(Ink(img, QRect(72, 1240, 400, 35), AdvCard::Dim), 0);

  // The ascension card: sparkles, and no boss on the right.
  const QImage end = AdvCard::Render(s, 8, 5000, AdvCard::WordsOf(s, Moment{8, 1, 5000, 1, 1}, "", 0));
  end.save(QString(PYLONAR_SHOTS) + "/adv-card-ending.png");
  const QImage boss = AdvCard::Render(s, 7, 0, AdvCard::WordsOf(s, Moment{7, 1, 1, 1, 1}, "", 0));
  // Nine sparkles, each a 10 x 10 centre square in full colour; none on a boss card.
  EXPECT_EQ(Exact(end, QRect(0, 0, 1080, 800), Play::AdvSprites::SparkColour), 9 * 100);
  EXPECT_EQ(Exact(boss, QRect(0, 0, 1080, 800), Play::AdvSprites::SparkColour), 0);
  const QRect right(740, 450, 200, 130);
  // The box has 26,000 pixels; asking for more than 2000 rules out a difference of a few stray
  // ones.
  EXPECT_GT(Differing(boss, end, right), 2000) << "the boss stands on the right";

  // A very long text shrinks in steps of 2, never below 26.
  EXPECT_EQ(AdvCard::FittedSize(QString(300, 'W'), 54, true, 936), 26);
  EXPECT_EQ(AdvCard::FittedSize("짧은 제목", 54, true, 936), 54);
  const double mid = AdvCard::FittedSize(QString(40, 'W'), 54, true, 936);
  EXPECT_TRUE(mid < 54 && mid >= 26 && static_cast<int>(mid) % 2 == 0) << mid;
}

// Feeds the card window scripted answers in place of a file dialog; each save click takes the next
// one.
struct AdvCardWinTest : ::testing::Test, Tests::WithKitApp {
  std::filesystem::path folder = Tests::MakeTempDir("adv-card-save");
  std::vector<std::optional<std::filesystem::path>> answers;
  int asked = 0;
  AdvCardWin::Services Services(const Play::AdvState& s) {
    AdvCardWin::Services out;
    out.game = Tests::AdvGameWith(s);
    // The picker holds a pointer to the fixture, so the services must not outlive the test.
    out.pickFile = [this](QWidget*, const QString&, const QString& name) -> std::optional<std::filesystem::path> {
      EXPECT_TRUE(name.endsWith(".png"));
      // Once the answers run out the picker cancels, and asked no longer grows.
      return asked < static_cast<int>(answers.size()) ? answers[static_cast<size_t>(asked++)] : std::nullopt;
    };
    return out;
  }
};

TEST_F(AdvCardWinTest, SavingWritesAPngThatReadsBackAndCancellingChangesNothing) {
  const auto services = Services(Hero());
  // One answer per click, in order: cancel, two files that can be written, and one in a folder
  // that does not exist.
  answers = {std::nullopt, folder / "one.png", folder / "two.png", folder / "missing" / "three.png"};
  // The window has no parent, so this pointer owns it; while it lives, a second Make gives none.
  std::unique_ptr<Modal> m(AdvCardWin::Make(nullptr, services, std::nullopt));
  ASSERT_TRUE(m);
  EXPECT_EQ(AdvCardWin::Make(nullptr, services, std::nullopt), nullptr) << "one card window at a time";
  // The controls are found by object name, so renaming them in the window breaks this test.
  auto* save = m->findChild<QPushButton*>("advCardSave");
  auto* status = m->findChild<TextBlock*>("advCardStatus");
  save->click();
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(status->isHidden()) << "cancelled: the status stays as it was";
  EXPECT_TRUE(status->FullText().isEmpty());
  // Two saves in a row show that the window stays usable after one and asks for a file again.
  save->click();
  save->click();
  for (const char* name : {"one.png", "two.png"}) {
    QImage back;
    ASSERT_TRUE(Tests::PictureFile(folder / name, QSize(1080, 1350), &back)) << name;
    EXPECT_EQ(back.pixel(5, 1345), AdvCard::Back) << name;
  }
  EXPECT_FALSE(status->isHidden());
  EXPECT_EQ(status->FullText(), "카드를 저장했습니다.");
  // The failed save must replace the earlier success text, and must not create the missing folder.
  save->click();
  EXPECT_EQ(status->FullText(), "카드를 저장하지 못했습니다.");
  EXPECT_FALSE(std::filesystem::exists(folder / "missing" / "three.png"));
  EXPECT_TRUE(Tests::NotBlank(Tests::Shot(m.get(), "adv-card-window", 460)));
}

TEST_F(AdvCardWinTest, AMomentButtonOpensTheCardOfThatMilestoneOverItsWindow) {
  auto s = Hero();
  // The fields are kind, time and three values: a single moment of kind 2, so asking for kind 3
  // finds nothing.
  s.Journal = {{2, 1'700'000'000'000, 30, 5000, 1}};
  const auto services = Services(s);
  EXPECT_EQ(AdvCardWin::MomentButton(services, 3), nullptr) << "no such moment in the journal";
  QWidget host;
  auto* layout = new QVBoxLayout(&host);
  QPushButton* button = AdvCardWin::MomentButton(services, 2);
  ASSERT_NE(button, nullptr);
  // The layout hands the button to the host, which deletes it.
  layout->addWidget(button);
  // Starts at a value that is neither a milestone nor the -1 of the adventure now, so it stays
  // recognisable if no window appears.
  int kind = -2;
  // Queued before the click because the click blocks in the modal's own event loop; the timer
  // fires there, reads the kind and closes the window, without which the test would hang.
  QTimer::singleShot(0, [&] {
    if (Modal* m = Tests::ShownModal()) {
      kind = m->property("cardKind").toInt();
      m->Close(false);
    }
  });
  button->click();
  EXPECT_EQ(kind, 2);
  // The window must be destroyed by the time the click returns, or no further card could open.
  EXPECT_FALSE(AdvCardWin::Showing());
}

}  // namespace
}  // namespace Pylonar::UI
