// The collection over a real adventure in a folder of its own: the 178 cells and the filter,
// the stamp tiers and the info line's next stamp, the cell pictures, the title and summary, and
// the card and completion bar.
#include <gtest/gtest.h>

#include <QPainter>
#include <QPushButton>
#include <QTimer>

#include "main/designs/art/canvas.h"
#include "main/play/adventure/adv_game.h"
#include "main/play/adventure/adv_journal.h"
#include "main/play/adventure/art/adv_sprites.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/ui/play/adv_card_test_kit.h"
#include "main/ui/play/adv_collection.h"
#include "main/ui/play/adv_look.h"
#include "main/ui/play/adv_test_game.h"

namespace Pylonar::UI {
namespace {

// Each test fills a state, starts a game from it and keeps the window in dialog. The open flag is
// process-wide, so the fixture's ownership of the window is what frees it for the next test.
struct AdvCollectionTest : ::testing::Test, Tests::WithKitApp {
  std::shared_ptr<Play::AdvGame> game;
  std::unique_ptr<Modal> dialog;

  // Sets the low 40 bits of QuestsDone, so quests already count as done and their rewards stay out
  // of the way.
  static Play::AdvState State() {
    Play::AdvState s;
    s.HeroClass = 2;
    s.QuestsDone = (int64_t{1} << 40) - 1;
    return s;
  }
  // Returns the entry numbers in the order the cells are found, which lets a test check the order
  // of the grid as well as its content.
  std::vector<int> Entries() {
    std::vector<int> out;
    for (auto* c : Tests::Live(dialog.get(), "advDexCell")) out.push_back(c->property("entry").toInt());
    return out;
  }
  QWidget* Cell(int entry) {
    for (auto* c : Tests::Live(dialog.get(), "advDexCell"))
      if (c->property("entry").toInt() == entry) return c;
    return nullptr;
  }
  // Expects an info line to exist: front() on an empty result would be undefined.
  QString Info() { return Tests::Live<TextBlock>(dialog.get(), "advDexInfo").front()->FullText(); }
};

TEST_F(AdvCollectionTest, AllEntriesOrOnlyTheMonstersShortOfTheTopStamp) {
  auto s = State();
  for (int i = 0; i < 14; ++i) s.DexCounts[static_cast<size_t>(14 + i)] = 300 + i;  // zone 1 done
  // One kill below the filter's limit of 300, so entry 0 has to stay in the filtered list.
  s.DexCounts[0] = 299;
  // A boss and a shiny variant, each met, raise the title's count but must not appear under the
  // filter. With the 14 monsters of zone 1 and entry 0 that makes 17 met entries.
  s.DexCounts[120] = 1;
  s.DexCounts[130] = 2;
  game = Tests::AdvGameWith(s);
  dialog.reset(AdvDex::Make(nullptr, game));
  ASSERT_TRUE(dialog);
  const auto all = Entries();
  ASSERT_EQ(all.size(), 178u);
  // Seventeen entries reach just past the first zone: its 14 monsters, elite 112, boss 120, then
  // the first monster of zone 1.
  EXPECT_EQ(std::vector<int>(all.begin(), all.begin() + 17),
            (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 112, 120, 14}));
  EXPECT_EQ(all.back(), 177);
  EXPECT_EQ(dialog->findChild<QPushButton*>("advDexAll")->text().left(1), "●");

  dialog->findChild<QPushButton*>("advDexOpen")->click();
  const auto open = Entries();
  // The 97 monsters with no kills at all are listed too, next to entry 0.
  EXPECT_EQ(open.size(), 112u - 14u);
  EXPECT_EQ(open[0], 0) << "299 kills are short of the top stamp";
  EXPECT_EQ(std::count_if(open.begin(), open.end(), [](int e) { return e >= 14 && e < 28; }), 0) << "zone 1 is done";
  EXPECT_EQ(std::count_if(open.begin(), open.end(), [](int e) { return e >= 112; }), 0);
  EXPECT_EQ(dialog->findChild<QPushButton*>("advDexOpen")->text().left(1), "●");
  EXPECT_EQ(dialog->findChild<QPushButton*>("advDexAll")->text().left(1), "○");

  // The title counts every met entry, elites, bosses and shinies included.
  EXPECT_EQ(AdvDex::Title(s), "도감 (17 / 178)");
  // The first window is still held by dialog, so the flag is set.
  EXPECT_EQ(AdvDex::Make(nullptr, game), nullptr) << "one collection window at a time";
}

TEST_F(AdvCollectionTest, TiersAndTheNextStampFollowTheKillCounts) {
  auto s = State();
  struct Case {
    int entry;
    int count, tier;
    const char* next;  // the end of the info line, or "" when it has no hint
  };
  // Counts sit on both sides of the thresholds: 29 and 30 for monsters, 4 and 5 for elites, and
  // exactly 300 and 20 for the top tier. The last two are met entries without stamps, so they
  // expect tier 0 and no hint.
  const Case cases[] = {
      {0, 0, 0, ""},      {1, 29, 1, "다음 도장까지 1마리"}, {2, 30, 2, "금 도장까지 270마리"},
      {3, 300, 3, ""},    {112, 4, 1, "다음 도장까지 1마리"}, {113, 5, 2, "금 도장까지 15마리"},
      {114, 20, 3, ""},   {120, 7, 0, ""},                   {128, 1, 0, ""},
  };
  // The cases use different entries, so one state and one window serve them all.
  for (const auto& c : cases) s.DexCounts[static_cast<size_t>(c.entry)] = c.count;
  game = Tests::AdvGameWith(s);
  dialog.reset(AdvDex::Make(nullptr, game));
  ASSERT_TRUE(dialog);
  for (const auto& c : cases) {
    QWidget* cell = Cell(c.entry);
    ASSERT_NE(cell, nullptr) << c.entry;
    EXPECT_EQ(cell->property("tier").toInt(), c.tier) << c.entry;
    // The info line is shared by the cells, so it is read right after each release.
    Tests::ReleaseOn(cell);
    const QString info = Info();
    if (c.count == 0) {
      EXPECT_EQ(info, "아직 만나지 못했습니다");
      continue;
    }
    EXPECT_TRUE(info.startsWith(AdvDex::EntryName(c.entry))) << c.entry;
    if (*c.next) {
      EXPECT_TRUE(info.endsWith(QString::fromUtf8(c.next))) << c.entry << ": " << info.toStdString();
    } else {
      EXPECT_FALSE(info.contains("도장까지")) << c.entry << ": " << info.toStdString();
    }
  }
  // A click on an unmet cell shows only that it is not met.
  EXPECT_TRUE(Tests::Live<TextBlock>(Cell(0), nullptr).front()->FullText() == "?");
  EXPECT_TRUE(Tests::NotBlank(Tests::Shot(dialog.get(), "adv-collection", 720)));
}

TEST_F(AdvCollectionTest, ACellDrawsItsSpriteWithTheMarksOfItsKind) {
  // Draws on opaque black, so a pixel under a mark has the mark's exact colour. The inner block
  // ends the painter before the image is returned.
  auto draw = [](int entry, int tier) {
    QImage img(36, 36, QImage::Format_ARGB32_Premultiplied);
    img.fill(0xFF000000u);
    {
      QPainter p(&img);
      Designs::PainterCanvas c(p);
      AdvDex::DrawCell(c, QRectF(0, 0, 36, 36), entry, tier);
    }
    return img;
  };
  const QImage monster = draw(5, 3), boss = draw(121, 0), elite = draw(113, 2), shiny = draw(130, 0);
  // The tier dot is 8 wide and starts 7 in from the right and bottom edges, at 29, so its centre
  // is at 33, 33.
  EXPECT_EQ(monster.pixel(33, 33), AdvDex::TierColours[2]) << "the gold dot in the corner";
  // The marker spans 31 to 37 across and -1 to 5 down, which puts this pixel well inside it.
  EXPECT_EQ(boss.pixel(33, 1), AdvLook::Accent) << "a boss's marker";
  EXPECT_NE(boss.pixel(33, 33), AdvDex::TierColours[0]);
  EXPECT_EQ(elite.pixel(33, 1), AdvDex::EliteMark);
  EXPECT_EQ(elite.pixel(33, 33), AdvDex::TierColours[1]);
  // The sparkle is placed 4 in from the right edge and 3 down, at 32, 3.
  EXPECT_EQ(shiny.pixel(32, 3), Play::AdvSprites::SparkColour) << "a steady sparkle";
  EXPECT_TRUE(Tests::NotBlank(monster));
}

TEST_F(AdvCollectionTest, TheCardAndTheCompletionBarSumUpTheState) {
  auto s = State();
  for (int i = 0; i < 10; ++i) s.DexCounts[static_cast<size_t>(i)] = 300;
  // Exactly the silver threshold. The summary then counts 11 silver, because the ten gold monsters
  // count there as well.
  s.DexCounts[20] = 30;
  // 10 at gold (8 points each) and one at silver (3): 83 points, a 0.83 % bonus.
  EXPECT_EQ(AdvDex::Summary(s), "은 도장 11 · 금 도장 10 / 112 · 전투력 +0.8%");
  game = Tests::AdvGameWith(s);
  std::unique_ptr<QWidget> card(AdvDex::Card(s, nullptr, game));
  QStringList texts;
  for (auto* t : Tests::Live<TextBlock>(card.get(), nullptr)) texts << t->FullText();
  EXPECT_TRUE(texts.contains("11 / 178"));
  // The card holds the game weakly, so the click opens a window only because the fixture still
  // owns the game.
  EXPECT_TRUE(Tests::OpensModal([&] { card->findChild<QPushButton*>("advDexCardOpen")->click(); }));

  std::unique_ptr<QWidget> bar(AdvDex::CompletionBar(s, false));
  // The bar publishes its fraction as a property, so the value can be compared without measuring
  // pixels.
  const double f = bar->findChild<QWidget*>("advDexBar")->property("fraction").toDouble();
  EXPECT_DOUBLE_EQ(f, std::clamp(Play::AdvStamp::Completion(s), 0.0, 1.0));
  EXPECT_EQ(bar->findChild<TextBlock*>("advDexPercent")->FullText(), AdvDex::PercentText(f));
  const QImage shot = Tests::Shot(bar.get(), "adv-completion", 300);
  EXPECT_TRUE(Tests::NotBlank(shot));
}

}  // namespace
}  // namespace Pylonar::UI
